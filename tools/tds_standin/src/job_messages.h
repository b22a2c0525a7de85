// The messages backup and restore jobs send, with SQL Server's numbers and
// texts, and the ways a job's results end.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "jobs.h"
#include "sql.h"

namespace standin {

using Errors = std::vector<SqlMessage>;  // empty: no failure

std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));

// file_expected: ENOENT means the file (not its folder) is missing.
SqlMessage cannot_open(const std::string& device, int err, bool file_expected, uint8_t state);
SqlMessage read_failed(const std::string& what, int err);
SqlMessage write_failed(const std::string& what, int err);
SqlMessage no_such_database(const std::string& db);
SqlMessage media_incorrectly_formed(const std::string& device);
// `advice`: what the user can do instead.
SqlMessage old_backup_format(const std::string& device, const std::string& advice);

// The error messages, then 3013 abort_text ("... is terminating
// abnormally."), in one result; Failed.
Outcome terminate(JobReply& r, const Errors& errors, const char* abort_text);
// One message as a result of its own; more: another result follows.
void result_message(JobReply& r, const SqlMessage& m, bool more);
// "Processed N pages ..." for the data and the log file.
void processed_messages(JobReply& r, const std::string& db, int file, uint64_t pages);
// "<verb> successfully processed ...", the last result.
void success_message(JobReply& r, const char* verb, uint64_t pages, std::chrono::steady_clock::time_point started);

uint64_t pages_of(uint64_t bytes);

}  // namespace standin
