#include "standin.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace testsupport {

namespace {

void RemoveTree(const std::string& path) {
  if (DIR* dir = opendir(path.c_str())) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      const std::string child = path + "/" + name;
      struct stat st;
      if (lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) RemoveTree(child);
      else unlink(child.c_str());
    }
    closedir(dir);
  }
  rmdir(path.c_str());
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

}  // namespace

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/zelvar-test-XXXXXX";
  if (mkdtemp(pattern.data())) path_ = pattern;
}

TempDir::~TempDir() {
  if (!path_.empty()) RemoveTree(path_);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

namespace {

// LC_CTYPE with the GBK codeset: zh_CN.GBK when the system has it, else one
// compiled once into the temporary folder.
bool UseGbkCodeset() {
  for (const char* name : {"zh_CN.GBK", "zh_CN.gbk"})
    if (setlocale(LC_CTYPE, name)) return true;
  const char* base = std::getenv("TMPDIR");
  const std::string dir = std::string(base && *base ? base : "/tmp") + "/zelvar-locales";
  mkdir(dir.c_str(), 0700);
  if (!FileExists(dir + "/zh_CN.GBK/LC_CTYPE")) {
    // Compiled aside and renamed, as test processes may run side by side.
    const std::string own = dir + "/zh_CN.GBK." + std::to_string(getpid());
    const std::string command = "localedef -i zh_CN -f GBK '" + own + "' >/dev/null 2>&1";
    std::system(command.c_str());
    if (rename(own.c_str(), (dir + "/zh_CN.GBK").c_str()) != 0) RemoveTree(own);
    if (!FileExists(dir + "/zh_CN.GBK/LC_CTYPE")) return false;
  }
  setenv("LOCPATH", dir.c_str(), 1);
  const bool ok = setlocale(LC_CTYPE, "zh_CN.GBK") != nullptr;
  unsetenv("LOCPATH");  // the locale is loaded; leave other lookups alone
  return ok;
}

}  // namespace

void UseTestOdbcConfiguration() {
  static TempDir config;  // lives as long as the test process
  static bool done = false;
  if (done) return;
  done = true;
  const std::string script = std::string(ZELVAR_SOURCE_DIR) + "/tests/support/make-odbc-config.sh";
  const std::string command = "sh '" + script + "' '" + config.path() + "' x86_64 >/dev/null";
  if (std::system(command.c_str()) != 0)
    std::fprintf(stderr, "standin: %s failed\n", command.c_str());
  setenv("ODBCSYSINI", config.path().c_str(), 1);
  setenv("FREETDSCONF", (config.path() + "/freetds.conf").c_str(), 1);

  // FreeTDS reads freetds.conf only for connection strings that name a
  // SERVERNAME or DSN, never for "DRIVER=...;SERVER=..." as the program sends.
  // Two of its settings matter here and come from elsewhere:
  // - the TDS version: left to "auto", a login that gets no answer falls back
  //   to TDS 5.0 on a new socket and then waits without the login timeout;
  // - the client charset: the codeset of the process's LC_CTYPE. The
  //   program's texts are GBK.
  setenv("TDSVER", "7.4", 1);
  if (!UseGbkCodeset()) std::fprintf(stderr, "standin: no GBK locale; Chinese texts will not pass\n");
}

StandIn::StandIn() : StandIn(Options{}) {}

StandIn::StandIn(Options options) : options_(std::move(options)) {}

StandIn::~StandIn() { Stop(); }

std::string StandIn::server() const { return "127.0.0.1," + std::to_string(port_); }

std::string StandIn::DriveFolder(char letter) const {
  return dir_.path() + "/drive-" + std::string(1, letter);
}

std::string StandIn::DriveFile(char letter, const std::string& name) const {
  return std::string(1, letter) + ":\\" + name;
}

bool StandIn::Start() {
  UseTestOdbcConfiguration();
  const std::string data = dir_.path() + "/data";
  const std::string ready = dir_.path() + "/ready";
  mkdir(data.c_str(), 0700);
  unlink(ready.c_str());
  WriteFile(dir_.path() + "/faults", options_.faults);

  std::vector<std::string> args = {ZELVAR_STANDIN_PATH,
                                   "--data", data,
                                   "--host", "127.0.0.1",
                                   "--port", "0",
                                   "--browser-port", "0",
                                   "--log", dir_.path() + "/statements.log",
                                   "--faults", dir_.path() + "/faults",
                                   "--ready-file", ready};
  for (const auto& login : options_.logins) args.insert(args.end(), {"--login", login});
  for (char letter : options_.drives) {
    mkdir(DriveFolder(letter).c_str(), 0700);
    args.insert(args.end(), {"--drive", std::string(1, letter) + "=" + DriveFolder(letter)});
  }
  for (const auto& seed : options_.seeds) args.insert(args.end(), {"--seed", seed});
  args.insert(args.end(), options_.extraArguments.begin(), options_.extraArguments.end());

  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The server prints its port on standard output; the ready file has it.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    pid_ = -1;
    error_ = std::string("cannot start ") + argv[0];
    return false;
  }

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      error_ = "the stand-in ended before it was ready";
      return false;
    }
    // The ready file names the port; it is complete once it ends in a line break.
    const std::string text = ReadFile(ready);
    if (!text.empty() && text.back() == '\n') {
      const std::size_t digit = text.find_first_of("0123456789");
      if (digit != std::string::npos) port_ = std::atoi(text.c_str() + digit);
      if (port_ > 0) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  error_ = "no ready file within 20 s";
  Stop();
  return false;
}

void StandIn::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int status = 0;
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid_ = -1;
}

std::vector<std::string> StandIn::LogLines() const {
  return Lines(ReadFile(dir_.path() + "/statements.log"));
}

std::vector<std::string> StandIn::LoggedStatements() const {
  // time <TAB> connection <TAB> kind <TAB> outcome <TAB> text
  std::vector<std::string> statements;
  for (const auto& line : LogLines()) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (int f = 0; f < 4; ++f) {
      const std::size_t tab = line.find('\t', start);
      if (tab == std::string::npos) break;
      fields.push_back(line.substr(start, tab - start));
      start = tab + 1;
    }
    if (fields.size() != 4) continue;
    const std::string& kind = fields[2];
    if (kind == "batch" || (kind.compare(0, 4, "rpc:") == 0 && kind != "rpc:sp_unprepare"))
      statements.push_back(line.substr(start));
  }
  return statements;
}

void StandIn::SetFaults(const std::string& text) {
  // Replaced in one step so that the server never reads half a file.
  const std::string temp = dir_.path() + "/faults.new";
  WriteFile(temp, text);
  rename(temp.c_str(), (dir_.path() + "/faults").c_str());
}

}  // namespace testsupport
