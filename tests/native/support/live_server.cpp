#include "tests/native/support/live_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <iconv.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "config/scrambler.h"
#include "connection/ansi_text.h"
#include "connection/startup_sequence.h"
#include "tests/support/statement_log.h"

const char LiveServerTest::kPassword[] = "plumcart48203957";

namespace {

int FreeLoopbackPort() {
  // Binding to port 0 makes the kernel pick a free port, which getsockname reads back. Once the
  // socket is closed, nothing holds the port for the server.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

}  // namespace

std::string GbkToUtf8(const std::string& gbk) {
  iconv_t cd = iconv_open("UTF-8", "GBK");
  // A GBK character of two bytes becomes at most three UTF-8 bytes, and ASCII stays one byte, so
  // twice the input size is enough. For example, a two-byte "中" gets an 8-byte buffer and needs 3
  // of them.
  std::string out(gbk.size() * 2 + 4, '\0');
  char* in = const_cast<char*>(gbk.data());
  size_t inLeft = gbk.size();
  char* outPtr = out.data();
  size_t outLeft = out.size();
  // iconv stops at the first sequence it cannot convert, and the resize keeps only what it wrote.
  iconv(cd, &in, &inLeft, &outPtr, &outLeft);
  iconv_close(cd);
  out.resize(out.size() - outLeft);
  return out;
}

void LiveServerTest::SetUp() {
  port_ = FreeLoopbackPort();
  testsupport::StandIn::Options options;
  options.drives = {'D', 'E', 'F'};
  options.seeds = {"ZAVAZ:65536", "my-db:8192"};
  // Given after the fixture's own --port 0, so this port is the one bound.
  options.extraArguments = {"--port", std::to_string(port_)};
  server_ = std::make_unique<testsupport::StandIn>(options);
  ASSERT_TRUE(server_->Start()) << server_->error();
  // Checks that the server bound the chosen port and not one of its own.
  ASSERT_EQ(server_->port(), port_);
}

void LiveServerTest::RestartServer() {
  server_->Stop();
  ASSERT_TRUE(server_->Start()) << server_->error();
  // The same port and the same fixture folder mean the data and the program's saved server name
  // still match.
  ASSERT_EQ(server_->port(), port_);
}

void LiveServerTest::SaveSettings(FakeSettings& settings) const {
  // This replaces the whole map, and the password is stored as the program keeps it, scrambled
  // with ScramblerKey under "mm".
  settings.values = {{"ip", server_->server()},
                     {"yhm", "sa"},
                     {"mm", Scramble(kPassword, ScramblerKey)},
                     {"lj", "D:\\"},
                     {"lj7", "E:\\"},
                     {"lj8", "F:\\"},
                     {"sj", "1"},
                     {"SJKM", "ZAVAZ"}};
}

void LiveServerTest::StartConnected(FakeProgram& app) {
  SaveSettings(app.settings);
  RunStartupSequence(app.ui, app.settings, app.program.外部数据库1);
  ASSERT_EQ(app.Log(), "连接数据库成功");
  ASSERT_TRUE(app.program.外部数据库1.IsConnected());
}

std::string LiveServerTest::FileOnDrive(char drive, const std::string& gbkName) const {
  // The server names files in the codeset of the locale it was started under:
  // GBK under a Chinese GBK locale, UTF-8 otherwise.
  std::string gbk = gbkName;
  for (std::size_t i = 0; i < gbk.size(); ++i) {
    // Skipping the trail byte keeps a 0x5C that is part of a character from being taken as a
    // separator. Only real backslashes become '/', so "a\\b" becomes "a/b".
    if (IsLeadByte(static_cast<unsigned char>(gbk[i])))
      ++i;  // a trail byte may be 0x5C
    else if (gbk[i] == '\\')
      gbk[i] = '/';
  }
  const std::string asGbk = server_->DriveFolder(drive) + "/" + gbk;
  if (testsupport::FileExists(asGbk)) return asGbk;
  // If the GBK name does not exist, the UTF-8 path is returned even when that file is missing too.
  return server_->DriveFolder(drive) + "/" + GbkToUtf8(gbk);
}

std::vector<std::string> LiveServerTest::FilesOnDrive(char drive) const {
  std::vector<std::string> names;
  // A drive folder that does not exist gives an empty list.
  if (DIR* dir = opendir(server_->DriveFolder(drive).c_str())) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  // readdir's order is unspecified, so the sort makes the result comparable.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> LiveServerTest::StatementsWith(const std::string& gbkText) const {
  const std::string wanted = GbkToUtf8(gbkText);
  std::vector<std::string> found;
  for (const std::string& logged : server_->LoggedStatements()) {
    // Each statement is unescaped before the search, so text with a tab or newline can match, and
    // matches are returned unescaped.
    const std::string s = statement_log::Unescape(logged);
    if (s.find(wanted) != std::string::npos) found.push_back(s);
  }
  return found;
}
