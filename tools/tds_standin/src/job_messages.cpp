/*
 * Builds the messages that backup and restore jobs report, each as a number, class, state and
 * text, and ends results through JobReply. OS errors are mapped to Windows error texts. fmt
 * formats printf-style into a 2048-byte buffer, so any longer output is cut. terminate puts all
 * errors plus the 3013 abort line into one final result, while result_message gives each message a
 * result of its own and flushes when more follow, so the client sees progress before the job goes
 * on. Page counts always add kLogPages to the data pages.
 */
#include "job_messages.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "backup_file.h"

namespace standin {

namespace {

// Pages reported for the log file; processed_messages prints it as is, and success_message adds it
// to the data pages.
constexpr uint64_t kLogPages = 2;  // the log file of a simple-recovery database

// An unlisted errno falls to the 1117 device-error text. ENOENT is the only code where
// file_expected matters: a missing file gives 2, a missing folder gives 3.
std::string os_error_text(int err, bool file_expected) {
  switch (err) {
    case ENOENT:
      return file_expected ? "2(The system cannot find the file specified.)"
                           : "3(The system cannot find the path specified.)";
    case ENOTDIR:
      return "3(The system cannot find the path specified.)";
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
      return "5(Access is denied.)";
    case ENOSPC:
      return "112(There is not enough space on the disk.)";
    case EBUSY:
      return "32(The process cannot access the file because it is being used by another process.)";
    default:
      return "1117(The request could not be performed because of an I/O device error.)";
  }
}

}  // namespace

// vsnprintf stops at 2047 characters plus the terminator, so a longer message is cut rather than
// overflowing buf.
std::string fmt(const char* f, ...) {
  char buf[2048];
  va_list ap;
  va_start(ap, f);
  vsnprintf(buf, sizeof buf, f, ap);
  va_end(ap);
  return buf;
}

// The caller chooses state: backup passes 1 and restore passes 2, and the error text ends with a
// period.
SqlMessage cannot_open(const std::string& device, int err, bool file_expected, uint8_t state) {
  return {
      3201, 16, state,
      "Cannot open backup device '" + device + "'. Operating system error " + os_error_text(err, file_expected) + "."};
}
// file_expected is true, so an ENOENT read is reported as a missing file, while write_failed
// reports it as a missing path.
SqlMessage read_failed(const std::string& what, int err) {
  return {3203, 16, 1, "Read on \"" + what + "\" failed: " + os_error_text(err, true)};
}
SqlMessage write_failed(const std::string& what, int err) {
  return {3202, 16, 1, "Write on \"" + what + "\" failed: " + os_error_text(err, false)};
}
SqlMessage no_such_database(const std::string& db) {
  return {911, 16, 1, "Database '" + db + "' does not exist. Make sure that the name is entered correctly."};
}
SqlMessage media_incorrectly_formed(const std::string& device) {
  return {3241, 16, 0,
          "The media family on device '" + device +
              "' is incorrectly formed. SQL Server cannot process this media family."};
}
SqlMessage old_backup_format(const std::string& device, const std::string& advice) {
  return {3169, 16, 1,
          "The backup set on device '" + device +
              "' was written in backup format 1, which this server "
              "no longer reads (it writes format " +
              std::to_string(kFormatVersion) + "). " + advice};
}

// Every error goes into the same result as the 3013 line, and end_result(false) ends the reply, so
// nothing may be sent after this.
Outcome terminate(JobReply& r, const Errors& errors, const char* abort_text) {
  for (const auto& m : errors) r.message(m);
  r.message({3013, 16, 1, abort_text});
  r.end_result(false);
  return Outcome::Failed;
}

// Only a non-final result is flushed, so the client sees it while the job is still running; the
// final result is left for the caller to send.
void result_message(JobReply& r, const SqlMessage& m, bool more) {
  r.message(m);
  r.end_result(more);
  if (more) r.flush();
}

// The database name also serves as the logical file name, with "_log" for the second file. The log
// line always reports kLogPages, whatever the data size was.
void processed_messages(JobReply& r, const std::string& db, int file, uint64_t pages) {
  const char* d = db.c_str();
  result_message(
      r,
      {4035, 10, 1,
       fmt("Processed %llu pages for database '%s', file '%s' on file %d.", (unsigned long long)pages, d, d, file)},
      true);
  result_message(r,
                 {4035, 10, 1,
                  fmt("Processed %llu pages for database '%s', file '%s_log' on file %d.",
                      (unsigned long long)kLogPages, d, d, file)},
                 true);
}

// The elapsed time is floored at 1 ms so that the MB/sec division never divides by zero. For
// example, 100 data pages are reported as 102 pages, and the rate is 102 × kPageSize / 1048576
// divided by the seconds.
void success_message(JobReply& r, const char* verb, uint64_t pages, std::chrono::steady_clock::time_point started) {
  using Clock = std::chrono::steady_clock;
  double secs = std::max(0.001, std::chrono::duration<double>(Clock::now() - started).count());
  uint64_t all = pages + kLogPages;
  result_message(r,
                 {3014, 10, 1,
                  fmt("%s successfully processed %llu pages in %.3f seconds (%.3f MB/sec).", verb,
                      (unsigned long long)all, secs, double(all) * kPageSize / 1048576.0 / secs)},
                 false);
}

// Rounds up to whole pages: 0 bytes give 0 pages, and 1 byte through kPageSize bytes give 1 page.
uint64_t pages_of(uint64_t bytes) { return (bytes + kPageSize - 1) / kPageSize; }

}  // namespace standin
