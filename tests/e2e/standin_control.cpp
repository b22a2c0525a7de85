#include "tests/e2e/standin_control.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "tests/support/statement_log.h"

// Entries with no text never count. "rfind(..., 0) == 0" is a prefix test, so every "rpc:" kind
// counts except "rpc:sp_unprepare".
bool LogEntry::IsStatement() const {
  if (text.empty()) return false;
  return kind == "batch" || (kind.rfind("rpc:", 0) == 0 && kind != "rpc:sp_unprepare");
}

StandIn::StandIn(std::string name) : dir_(WorkDir() + "\\" + name) {
  // Anything left from an earlier run of the same name goes first, so logs and ready files start
  // empty.
  RemoveTree(dir_);
  CreateDirectoryA(dir_.c_str(), nullptr);
  CreateDirectoryA((dir_ + "\\data").c_str(), nullptr);
}

StandIn::~StandIn() { Stop(); }

// Only the letter is used, e.g. 'D' gives "D:\"; the scratch folder plays no part.
std::string StandIn::DriveFolder(char letter) const { return std::string(1, letter) + ":\\"; }

std::string StandIn::DatabaseFile(const std::string& database) const { return dir_ + "\\data\\" + database + ".mdf"; }

bool StandIn::Start(const std::string& extra) {
  // An empty argument keeps the earlier extra arguments, so Restart's Start() runs the server with
  // the same seeds.
  if (!extra.empty()) extra_ = extra;
  const std::string ready = dir_ + "\\ready", pidFile = dir_ + "\\pid";
  // Old ready and pid files go first, so the wait below cannot be satisfied by a previous server's
  // files.
  DeleteFileA(ready.c_str());
  DeleteFileA(pidFile.c_str());
  const std::string u = UnixPath(dir_);
  // The shell writes its own id and becomes the server: the id is the
  // server's. The drives and extra arguments are words of the shell.
  const std::string script = "echo $$ >" + ShellQuote(u + "/pid") + "\nexec " +
                             ShellQuote(UnixPath(EnvOr("ZELVAR_STANDIN_WIN"))) + " --data " + ShellQuote(u + "/data") +
                             " --port " + std::to_string(port_) + " --browser-port 0 --log " +
                             ShellQuote(u + "/statements.log") + " --faults " + ShellQuote(u + "/faults") +
                             " --ready-file " + ShellQuote(u + "/ready") + " " + EnvOr("ZELVAR_STANDIN_DRIVES") + " " +
                             extra_ + " >/dev/null 2>>" + ShellQuote(u + "/stderr.log") + "\n";
  if (!WriteFileBytes(dir_ + "\\start.sh", script)) return false;
  if (!StartUnix("Z:\\bin\\sh \"" + u + "/start.sh\"")) return false;
  // A ready file counts only once it holds a whole line, so a half-written port number is never
  // read.
  if (!WaitFor([&] { return ReadFileBytes(ready).find('\n') != std::string::npos; }, 20000)) return false;
  pid_ = ReadFileBytes(pidFile);
  // Keeps only the digits, e.g. "4711\n" becomes "4711".
  pid_.erase(std::remove_if(pid_.begin(), pid_.end(), [](char c) { return c < '0' || c > '9'; }), pid_.end());
  // On the first start port_ is 0 in the --port argument and the ready file supplies the real
  // port. Later starts pass that stored port back.
  port_ = std::atoi(ReadFileBytes(ready).c_str());
  running_ = port_ > 0 && !pid_.empty();
  return running_;
}

bool StandIn::Signal(const char* signal, bool wait) {
  // Nothing was started, so there is no process to signal.
  if (pid_.empty()) return false;
  std::string command = "kill -" + std::string(signal) + " " + pid_;
  // A process killed but not yet reaped is gone as a server.
  if (wait)
    command += "\n(for i in $(seq 300); do\n  state=$(ps -o stat= -p " + pid_ +
               ") || exit 0\n  case $state in Z*) exit 0;; esac\n  sleep 0.05\ndone; exit 1)";
  return RunShell(command, 20000);
}

void StandIn::Stop() {
  // running_ is cleared even when the signal fails, so the destructor does not signal a second
  // time.
  if (!running_) return;
  Signal("TERM", true);
  running_ = false;
}

void StandIn::Kill() {
  if (!running_) return;
  Signal("KILL", true);
  running_ = false;
}

// The server keeps running, so running_ and the stored port stay as they are.
void StandIn::Hangup() { Signal("HUP", false); }

int StandIn::LastConnection() const {
  int last = 0;
  // With an empty log the result stays 0.
  for (const LogEntry& e : Log()) last = std::max(last, e.conn);
  return last;
}

bool StandIn::Mark(std::vector<LogEntry>* before) {
  // The counter is shared by every StandIn, and the tick count is added too, so a tag from an
  // earlier mark cannot match.
  static int marks = 0;
  const std::string tag = "mark" + std::to_string(++marks) + "_" + std::to_string(GetTickCount());
  OdbcClient client;
  if (!client.Connect(Server()) || !client.Execute("select '" + tag + "'")) return false;
  client.Close();
  std::vector<LogEntry> entries;
  const bool seen = WaitFor([&] {
    entries = Log();
    for (size_t i = 0; i < entries.size(); ++i)
      if (entries[i].IsStatement() && entries[i].text.find(tag) != std::string::npos) {
        // The marking client's own login goes too.
        const int conn = entries[i].conn;
        // Cuts the list at the first statement carrying the tag. The erase below then drops every
        // entry of that connection, including its login.
        entries.resize(i);
        entries.erase(std::remove_if(entries.begin(), entries.end(), [&](const LogEntry& e) { return e.conn == conn; }),
                      entries.end());
        return true;
      }
    return false;
  });
  // When the mark never arrives, the list is the last log read, uncut.
  if (before) *before = entries;
  return seen;
}

std::string StandIn::Server() const { return "127.0.0.1," + std::to_string(port_); }

std::vector<std::string> StandIn::LogLines() const {
  std::vector<std::string> lines;
  std::istringstream in(ReadFileBytes(dir_ + "\\statements.log"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<LogEntry> StandIn::Log() const {
  std::vector<LogEntry> entries;
  for (const std::string& line : LogLines()) {
    const statement_log::Line l = statement_log::ParseLine(line);
    entries.push_back({l.time, l.conn, l.kind, l.outcome, Utf8ToAnsi(l.text)});
  }
  return entries;
}

std::vector<LogEntry> StandIn::Statements() const {
  std::vector<LogEntry> statements;
  for (const LogEntry& e : Log())
    if (e.IsStatement()) statements.push_back(e);
  return statements;
}

void StandIn::SetFaults(const std::string& text) const {
  std::string tmp = dir_ + "\\faults.new";
  // The text goes to a side file first, and the rename swaps it in whole. An empty text leaves an
  // empty faults file.
  if (FILE* f = std::fopen(tmp.c_str(), "wb")) {
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  MoveFileExA(tmp.c_str(), (dir_ + "\\faults").c_str(), MOVEFILE_REPLACE_EXISTING);
}
