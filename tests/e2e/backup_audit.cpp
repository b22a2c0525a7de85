#include "tests/e2e/backup_audit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>

// Both markers are searched from the same position and the earlier one wins. npos is the largest
// size_t, so when one marker is absent the other always wins. The loop ends only when neither is
// left. Example: success, failure, failure, success gives "SFFS".
std::string OutcomeSequence(const std::string& log) {
  std::string seq;
  for (size_t at = 0;;) {
    size_t done = log.find(kLogBackupDone, at), failed = log.find(kLogBackupFailed, at);
    if (done == std::string::npos && failed == std::string::npos) return seq;
    if (done < failed) {
      seq += 'S';
      at = done + std::strlen(kLogBackupDone);
    } else {
      seq += 'F';
      at = failed + std::strlen(kLogBackupFailed);
    }
  }
}

// A success piece's time text is whatever lies between the start of the marker's line and the
// marker. The line starts just after the previous "\r\n", or at the start of the log.
std::vector<std::string> SuccessTimes(const std::string& log) {
  std::vector<std::string> times;
  for (size_t at = log.find(kLogBackupDone); at != std::string::npos;
       at = log.find(kLogBackupDone, at + std::strlen(kLogBackupDone))) {
    size_t line = log.rfind("\r\n", at);
    size_t start = line == std::string::npos ? 0 : line + 2;
    times.push_back(log.substr(start, at - start));
  }
  return times;
}

// Up to six digit runs are read as year, month, day, hour, minute and second. Fewer than three
// runs, more than six, or a month outside 1..12 gives -1. resize fills a missing hour, minute or
// second with 0, so a date alone means midnight.
long long TimestampSeconds(const std::string& text) {
  std::vector<long long> n;
  for (size_t i = 0; i < text.size();) {
    if (text[i] >= '0' && text[i] <= '9') {
      long long v = 0;
      while (i < text.size() && text[i] >= '0' && text[i] <= '9') v = v * 10 + (text[i++] - '0');
      n.push_back(v);
    } else {
      i += static_cast<unsigned char>(text[i]) >= 0x80 ? 2 : 1;  // a GBK character is two bytes
    }
  }
  if (n.size() < 3 || n.size() > 6 || n[1] < 1 || n[1] > 12) return -1;
  n.resize(6, 0);
  // Days from civil date (proleptic Gregorian), counted from 2000-03-01.
  long long y = n[0] - (n[1] <= 2 ? 1 : 0), m = n[1] <= 2 ? n[1] + 9 : n[1] - 3;
  // January and February count as months 10 and 11 of the year before, which puts a leap day at
  // the end of the shifted year. Example: 2000-03-01 gives y 2000, m 0, and days (0 + 2) / 5 + 1 -
  // 1 = 0.
  long long days =
      365 * (y - 2000) + (y - 2000) / 4 - (y - 2000) / 100 + (y - 2000) / 400 + (153 * m + 2) / 5 + n[2] - 1;
  return ((days * 24 + n[3]) * 60 + n[4]) * 60 + n[5];
}

namespace {

// The path of a backup statement's file, and which of the folders it is in
// (-1 for none).
int FolderOf(const std::string& statement, const BackupFolders& folders, std::string* path) {
  const std::string disk = " to disk='";
  size_t at = statement.find(disk);
  // Only a statement that starts with "backup database ", contains " to disk='" and ends with a
  // quote counts. Its path is the text between that quote and the last character.
  if (statement.rfind("backup database ", 0) != 0 || at == std::string::npos || statement.back() != '\'') return -1;
  *path = statement.substr(at + disk.size(), statement.size() - at - disk.size() - 1);
  const std::string* all[3] = {&folders.d, &folders.e, &folders.f};
  int folder = -1;
  // Among the folders that prefix the path and hold the file directly (no backslash after the
  // prefix), the longest prefix wins. Example: with "D:\a\" and "D:\a\b\", the file "D:\a\b\x"
  // goes to the second. An empty folder setting never matches.
  for (int i = 0; i < 3; ++i)
    if (!all[i]->empty() && path->compare(0, all[i]->size(), *all[i]) == 0 &&
        path->find('\\', all[i]->size()) == std::string::npos && (folder < 0 || all[i]->size() > all[folder]->size()))
      folder = i;
  return folder;
}

// With no backslash, rfind gives npos, and npos + 1 wraps to 0, so the whole path is the name.
std::string FileName(const std::string& path) { return path.substr(path.rfind('\\') + 1); }

long long NameSeconds(const std::string& path) {
  std::string name = FileName(path);
  const std::string suffix = kBackupSuffix;
  // The suffix is cut only when the name is longer than it, so a name equal to the suffix is
  // parsed as it stands.
  if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
    name.resize(name.size() - suffix.size());
  return TimestampSeconds(name);
}

}  // namespace

// The fields are zero-padded and fixed in width, so these texts sort as strings in time order.
// That lets ServerTicks compare `until` with e.time by plain string comparison.
std::string LogTimeNow() {
  SYSTEMTIME t;
  GetLocalTime(&t);
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%03u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                t.wSecond, t.wMilliseconds);
  return text;
}

ProgramRecord CloseAndRecord(ProgramUnderTest& app, const std::string& name, const std::set<int>& connections) {
  // The log and readAt are taken before Close. ServerTicks later drops statements logged after
  // readAt, because their outcome can be missing from this log.
  ProgramRecord r{name, app.LogWhenFree(), connections, LogTimeNow()};
  app.Close();
  EXPECT_EQ(0, app.WaitExit(150000)) << name;
  return r;
}

std::vector<ServerTick> ServerTicks(const StandIn& server, const BackupFolders& folders,
                                    const std::set<int>& connections, const std::string& until) {
  std::vector<ServerTick> ticks;
  int next = 0;          // the folder the current tick goes on with
  bool retried = false;  // the tick has used its one retry on a new connection
  for (const LogEntry& e : server.Statements()) {
    std::string path;
    const int folder = FolderOf(e.text, folders, &path);
    if (folder < 0 || (!connections.empty() && !connections.count(e.conn))) continue;
    if (!until.empty() && e.time > until) continue;
    const LogEntry* last = ticks.empty() ? nullptr : &ticks.back().statements.back();
    // The one retry follows a statement whose connection went away, for the
    // same folder; any other first-folder statement starts a tick.
    std::string lastPath;
    const bool retry = last && !ticks.back().complete && !retried && folder == next && last->outcome == "dropped" &&
                       FolderOf(last->text, folders, &lastPath) == folder;
    if (retry) retried = true;
    // A statement arriving after a complete tick also opens a new tick, even if it is not for the
    // first folder. Resetting `retried` gives every tick its own single retry.
    if (ticks.empty() || (folder == 0 && !retry) || ticks.back().complete) {
      ticks.emplace_back();
      next = 0;
      retried = false;
    }
    ServerTick& tick = ticks.back();
    tick.statements.push_back(e);
    // Only an "ok" for the expected folder fills files and moves `next` on. Example: D ok, E
    // dropped, E ok on a new connection, F ok makes one complete tick. Failed statements stay in
    // `statements` but fill no file.
    if (e.outcome == "ok" && folder == next) {
      tick.files[next++] = path;
      tick.complete = next == 3;
    }
  }
  return ticks;
}

std::vector<FileAudit> AuditFolders(const StandIn& server, const BackupFolders& folders, const std::string& database) {
  // The counter persists across calls, so each restore copy gets a name that no earlier restore in
  // this process has used.
  static int restores = 0;
  std::vector<FileAudit> audits;
  OdbcClient client;
  if (!client.Connect(server.Server())) {
    audits.push_back({"(no connection for the audit)", 0, 0, client.LastError()});
    return audits;
  }
  // Read once, before any restore, as the bytes every restored set must equal.
  const std::string original = ReadFileBytes(server.DatabaseFile(database));
  for (const std::string& folder : {folders.d, folders.e, folders.f}) {
    for (const std::string& name : FilesIn(folder)) {
      FileAudit a;
      a.path = folder + name;
      // Every set in turn until the file has no more; a file holds several
      // when backups got the same name.
      for (int set = 1; set <= 64; ++set) {
        const std::string copy = "auditcopy" + std::to_string(++restores);
        if (!client.Execute("RESTORE DATABASE " + copy + " FROM disk='" + a.path +
                            "' WITH FILE = " + std::to_string(set))) {
          // Only a failure on the first set is a problem. A failure on a later set just means the
          // file has no more sets.
          if (set == 1) a.problem = client.LastError();
          break;
        }
        ++a.sets;
        // A set counts as complete only when the restored database file equals the original byte
        // for byte.
        if (ReadFileBytes(server.DatabaseFile(copy)) == original)
          ++a.complete;
        else
          a.problem += "set " + std::to_string(set) + " differs from the database; ";
      }
      audits.push_back(a);
    }
  }
  return audits;
}

std::vector<FileAudit> ExpectEverySuccessHasItsCompleteFiles(const StandIn& server, const BackupFolders& folders,
                                                             const std::string& database,
                                                             const std::vector<ProgramRecord>& programs) {
  std::map<std::string, int> claims;  // path -> success pieces that stand on it
  for (const ProgramRecord& p : programs) {
    SCOPED_TRACE(p.name);
    const std::vector<std::string> times = SuccessTimes(p.log);
    const std::vector<ServerTick> ticks = ServerTicks(server, folders, p.connections, p.readAt);
    std::vector<const ServerTick*> complete;
    std::vector<long long> nextStart;  // first name of the tick after each complete one, or -1
    for (size_t i = 0; i < ticks.size(); ++i) {
      if (!ticks[i].complete) continue;
      complete.push_back(&ticks[i]);
      long long after = -1;
      if (i + 1 < ticks.size()) {
        std::string path;
        // The tick's first statement always has a folder, because ServerTicks keeps only such
        // statements. Its file name's time is therefore the moment the next tick began.
        FolderOf(ticks[i + 1].statements.front().text, folders, &path);
        after = NameSeconds(path);
      }
      nextStart.push_back(after);
    }
    // On a count mismatch the failure is reported, and the pairing below still runs over the
    // shorter of the two lists.
    EXPECT_EQ(complete.size(), times.size()) << "success pieces and ticks that backed up into all three folders\n"
                                             << AnsiToUtf8(p.log);
    for (size_t i = 0; i < times.size() && i < complete.size(); ++i) {
      const ServerTick& tick = *complete[i];
      const long long said = TimestampSeconds(times[i]);
      const long long d = NameSeconds(tick.files[0]), e = NameSeconds(tick.files[1]), f = NameSeconds(tick.files[2]);
      // The names must be parseable and in folder order, and the success text must come no earlier
      // than the third name. Example: D, E and F named 10:00:01, 10:00:01, 10:00:02 with a success
      // at 10:00:03 passes.
      EXPECT_TRUE(d >= 0 && d <= e && e <= f && f <= said)
          << "success " << i + 1 << " at " << AnsiToUtf8(times[i]) << " and its files " << AnsiToUtf8(tick.files[0])
          << ", " << AnsiToUtf8(tick.files[1]) << ", " << AnsiToUtf8(tick.files[2]);
      if (nextStart[i] >= 0) {
        EXPECT_LE(said, nextStart[i]) << "success " << i + 1 << " is written before the next tick begins";
      }
      // Backups made in the same second share a name. Two successes can then claim one path, and
      // that file needs two complete sets.
      for (const std::string& path : tick.files) ++claims[path];
    }
  }

  const std::vector<FileAudit> audits = AuditFolders(server, folders, database);
  std::map<std::string, const FileAudit*> byPath;
  for (const FileAudit& a : audits) {
    byPath[a.path] = &a;
    // Every file in the folders must restore cleanly, whether or not a success claims it.
    EXPECT_TRUE(a.problem.empty()) << AnsiToUtf8(a.path) << ": " << AnsiToUtf8(a.problem);
  }
  for (const auto& claim : claims) {
    const auto found = byPath.find(claim.first);
    // A claimed path that has no file in the folders counts as zero complete sets.
    const int complete = found == byPath.end() ? 0 : found->second->complete;
    EXPECT_GE(complete, claim.second) << AnsiToUtf8(claim.first) << ": " << claim.second
                                      << " success(es) stand on it, complete sets: " << complete;
  }
  return audits;
}
