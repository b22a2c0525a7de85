// The rule every timed-backup test ends with: each "备份成功" in a program's
// log stands for the three files of its own tick, and each of those files
// holds a backup set that restores to the database as it is. What a failed
// tick leaves behind must not pass for a backup either.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "tests/e2e/driver.h"
#include "tests/e2e/log_texts.h"

// The outcomes of the ticks in the order the log shows them: 'S' for a
// success piece, 'F' for a failure piece.
std::string OutcomeSequence(const std::string& log);
// The time text of each success piece, in order.
std::vector<std::string> SuccessTimes(const std::string& log);

// Seconds since 2000-01-01 of a time text the program writes in file names
// and the log ("2026年12月12日10时5分7秒", the date alone at midnight); -1
// when it is none.
long long TimestampSeconds(const std::string& text);

// One tick as the server saw it: the backup statements of one pass from the
// first folder on, a retry on a new connection included.
struct ServerTick {
  std::vector<LogEntry> statements;
  std::string files[3];   // full paths of the backups that succeeded, by folder
  bool complete = false;  // all three folders succeeded
};

// The ticks in the statement log of the stand-in, taking only the given
// connections (all when empty) and statements logged up to `until` (a time
// as the log writes it; all when empty).
std::vector<ServerTick> ServerTicks(const StandIn& server, const BackupFolders& folders,
                                    const std::set<int>& connections = {}, const std::string& until = "");

// This computer's local time as the stand-in's log writes it.
std::string LogTimeNow();

// What the server makes of every file in the three folders.
struct FileAudit {
  std::string path;
  int sets = 0;      // backup sets that restore
  int complete = 0;  // of those, sets equal to the database
  std::string problem;
};
std::vector<FileAudit> AuditFolders(const StandIn& server, const BackupFolders& folders, const std::string& database);

// One program's view: its final log, the connections it used (empty: all),
// and when the log was read (a tick the timer ran after that, before the
// program took its close, is not in the log; empty: the log is complete).
struct ProgramRecord {
  std::string name;
  std::string log;
  std::set<int> connections;
  std::string readAt;
};

// Reads the log of a program once its thread is free, then closes it and
// waits for it to end (expecting exit code 0).
ProgramRecord CloseAndRecord(ProgramUnderTest& app, const std::string& name = "program",
                             const std::set<int>& connections = {});

// Checks the rule with gtest expectations. Each success piece of each
// program is matched, in order, with that program's next complete tick; its
// time must come after the tick's three file names, which are in folder
// order. Every file a success claims must hold a complete set for each
// claim; no file in the folders may be broken. Returns the audits.
std::vector<FileAudit> ExpectEverySuccessHasItsCompleteFiles(const StandIn& server, const BackupFolders& folders,
                                                             const std::string& database,
                                                             const std::vector<ProgramRecord>& programs);
