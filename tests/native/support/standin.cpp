#include "standin.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace testsupport {

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

}  // namespace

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
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "standin: %s failed\n", command.c_str());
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

std::string StandIn::DriveFolder(char letter) const { return dir_.path() + "/drive-" + std::string(1, letter); }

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
                                   "--data",
                                   data,
                                   "--host",
                                   "127.0.0.1",
                                   "--port",
                                   "0",
                                   "--browser-port",
                                   "0",
                                   "--log",
                                   dir_.path() + "/statements.log",
                                   "--faults",
                                   dir_.path() + "/faults",
                                   "--ready-file",
                                   ready};
  for (const auto& login : options_.logins) args.insert(args.end(), {"--login", login});
  for (char letter : options_.drives) {
    mkdir(DriveFolder(letter).c_str(), 0700);
    args.insert(args.end(), {"--drive", std::string(1, letter) + "=" + DriveFolder(letter)});
  }
  for (const auto& seed : options_.seeds) args.insert(args.end(), {"--seed", seed});
  args.insert(args.end(), options_.extraArguments.begin(), options_.extraArguments.end());

  // The server prints its port on standard output; the ready file has it.
  if (!process_.Start(args)) {
    error_ = "cannot start " + args[0];
    return false;
  }
  port_ = WaitForReadyPort(process_, ready, std::chrono::seconds(20), &error_);
  if (port_ > 0) return true;
  error_ += "; its log: " + ReadFile(dir_.path() + "/statements.log");
  Stop();
  return false;
}

void StandIn::Stop() { process_.Stop(); }

std::vector<std::string> StandIn::LogLines() const { return Lines(ReadFile(dir_.path() + "/statements.log")); }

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

void StandIn::SetFaults(const std::string& text) { ReplaceFile(dir_.path() + "/faults", text); }

}  // namespace testsupport
