/*
 * Runs BACKUP DATABASE, BACKUP LOG and RESTORE DATABASE/VERIFYONLY on local files and reports
 * through JobReply. Backup and restore both map the device to a local path, claim that path in the
 * server's file claims, and then drive run_loop. run_loop moves the bytes in chunks, paces them to
 * a fault rate, sends the percent messages, and fires pause, drop, restart, error and disk-full
 * faults. A backup writes its header and data through a RingWriter while hashing each block, then
 * leaves the set uncommitted in a PendingBackup that holds the trailer. Restore checks every block
 * against the stored hashes and writes to a temporary file, which finish_restore moves into place.
 */
#include "jobs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "backup_file.h"
#include "ring_writer.h"
#include "server.h"
#include "text.h"

namespace standin {

namespace {

using Clock = std::chrono::steady_clock;
using Errors = std::vector<SqlMessage>;  // empty: no failure
// Pages reported for the log file; they are added to the data pages in the success total.
constexpr uint64_t kLogPages = 2;        // the log file of a simple-recovery database
// The default chunk size, and the size of restore's read buffer, so no restore chunk can be larger
// than that buffer.
constexpr size_t kReadChunk = 1 << 20;
// Backup chunks are capped at this size so that each chunk fits in the single RingWriter slot that
// work() acquires.
constexpr size_t kWriteSlot = 256 * 1024;

std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* f, ...) {
  char buf[2048];
  va_list ap;
  va_start(ap, f);
  vsnprintf(buf, sizeof buf, f, ap);
  va_end(ap);
  return buf;
}

// Any errno not listed here reports the 1117 I/O device error text.
std::string os_error_text(int err, bool file_expected) {
  switch (err) {
    case ENOENT: return file_expected ? "2(The system cannot find the file specified.)"
                                      : "3(The system cannot find the path specified.)";
    case ENOTDIR: return "3(The system cannot find the path specified.)";
    case EACCES: case EPERM: case EISDIR: case EROFS: return "5(Access is denied.)";
    case ENOSPC: return "112(There is not enough space on the disk.)";
    case EBUSY: return "32(The process cannot access the file because it is being used by another process.)";
    default: return "1117(The request could not be performed because of an I/O device error.)";
  }
}

SqlMessage cannot_open(const std::string& device, int err, bool file_expected, uint8_t state) {
  return {3201, 16, state,
          "Cannot open backup device '" + device + "'. Operating system error " + os_error_text(err, file_expected) + "."};
}
SqlMessage read_failed(const std::string& what, int err) {
  return {3203, 16, 1, "Read on \"" + what + "\" failed: " + os_error_text(err, true)};
}
SqlMessage write_failed(const std::string& what, int err) {
  return {3202, 16, 1, "Write on \"" + what + "\" failed: " + os_error_text(err, false)};
}

// Returns the part before the last '/'. For example, "/b/x.bak" gives "/b", while "/x.bak" or a
// name with no slash gives "/".
std::string parent_of(const std::string& p) {
  auto s = p.find_last_of('/');
  return s == std::string::npos || s == 0 ? "/" : p.substr(0, s);
}

// stat follows symlinks, and any stat failure counts as not a folder.
bool is_dir(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Loops over short writes and retries on EINTR. A write that returns 0 sets errno to ENOSPC, so
// the caller's write_failed shows the disk-full text.
bool pwrite_all(int fd, const char* p, size_t n, uint64_t off) {
  while (n > 0) {
    ssize_t w = ::pwrite(fd, p, n, off_t(off));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) { if (w == 0) errno = ENOSPC; return false; }
    p += w; n -= size_t(w); off += uint64_t(w);
  }
  return true;
}

// A read that returns 0 means the file ended before n bytes, and it is reported as EIO, so a
// cut-short file gives the I/O device error text.
bool pread_all(int fd, char* p, size_t n, uint64_t off) {
  while (n > 0) {
    ssize_t r = ::pread(fd, p, n, off_t(off));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) { if (r == 0) errno = EIO; return false; }
    p += r; n -= size_t(r); off += uint64_t(r);
  }
  return true;
}

// Uses the wall clock, unlike the steady clock used for pacing, because the value is stored in the
// set header as its creation time.
uint64_t now_ms() {
  return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch()).count());
}

uint64_t pages_of(uint64_t bytes) { return (bytes + kPageSize - 1) / kPageSize; }

// The error messages, then 3013 "... is terminating abnormally.", in one result.
Outcome terminate(JobReply& r, const Errors& errors, const char* abort_text) {
  for (const auto& m : errors) r.message(m);
  r.message({3013, 16, 1, abort_text});
  r.end_result(false);
  return Outcome::Failed;
}

void result_message(JobReply& r, const SqlMessage& m, bool more) {
  r.message(m);
  r.end_result(more);
  if (more) r.flush();
}

// "Processed N pages ..." for the data and the log file.
void processed_messages(JobReply& r, const std::string& db, int file, uint64_t pages) {
  const char* d = db.c_str();
  result_message(r, {4035, 10, 1, fmt("Processed %llu pages for database '%s', file '%s' on file %d.",
                                      (unsigned long long)pages, d, d, file)}, true);
  result_message(r, {4035, 10, 1, fmt("Processed %llu pages for database '%s', file '%s_log' on file %d.",
                                      (unsigned long long)kLogPages, d, d, file)}, true);
}

// "BACKUP DATABASE successfully processed ...", the last result.
void success_message(JobReply& r, const char* verb, uint64_t pages, Clock::time_point started) {
  double secs = std::max(0.001, std::chrono::duration<double>(Clock::now() - started).count());
  uint64_t all = pages + kLogPages;
  result_message(r, {3014, 10, 1, fmt("%s successfully processed %llu pages in %.3f seconds (%.3f MB/sec).", verb,
                                      (unsigned long long)all, secs, double(all) * kPageSize / 1048576.0 / secs)},
                 false);
}

// Sleeps in small steps; the reason to stop, or Ok.
Outcome nap(JobReply& r, double seconds) {
  // Checks for an interrupt at least every 50 ms, so a cancel or drop cuts the sleep short. With
  // zero or negative seconds it skips the loop but still checks once.
  auto until = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < until) {
    if (Outcome o = r.interrupted(); o != Outcome::Ok) return o;
    auto left = std::chrono::duration<double>(until - Clock::now()).count();
    std::this_thread::sleep_for(std::chrono::duration<double>(std::min(left, 0.05)));
  }
  return r.interrupted();
}

// What one run of the shared loop does: the bytes, how progress is reported,
// and the faults that apply.
struct LoopPlan {
  uint64_t total = 0;
  // The percent step between progress points; run_loop requires it to be above zero.
  int stats = 10;
  size_t max_chunk = kReadChunk;
  uint64_t rate = 0;  // bytes per second, 0: unlimited
  bool progress_messages = true;
  // Each entry is matched by its percent against the progress points in run_loop.
  std::vector<Faults::AtPercent> pauses, drops, errors, restarts;
  std::optional<int> disk_full_at;
  SqlMessage io_error, disk_full;  // what the `error` and `disk-full` faults report
};

// The loop backup and restore share: runs work(pos, n) over [0, total) in
// chunks at the planned rate; at each STATS step runs checkpoint(), sends
// "N percent processed." and fires the faults due. On Failed, `failure`
// holds the error messages.
Outcome run_loop(const LoopPlan& plan, JobContext& ctx, const std::function<Errors(uint64_t, size_t)>& work,
                 const std::function<Errors()>& checkpoint, Errors& failure) {
  // A drop or restart fault returns Dropped without setting failure, so the caller rolls back with
  // no 3013 message.
  JobReply& r = ctx.reply;
  // Faults at a progress point fire once: those in (prev, percent], and at
  // the start those at 0 or below.
  auto faults_at = [&](int percent, int prev) -> Outcome {
    // Example: at the start (prev -1, percent 0), faults at 0 or below fire. At the step from 10
    // to 20, faults at 11 through 20 fire. The checks run in this order: drops, restarts, errors,
    // disk-full, pauses. The first one due ends the check, except pauses, which may run one after
    // another.
    auto due = [&](int p) { return p <= percent && (p > prev || (prev < 0 && p <= 0)); };
    for (const auto& d : plan.drops)
      if (due(d.percent)) { r.drop(); return Outcome::Dropped; }
    for (const auto& x : plan.restarts)
      if (due(x.percent)) { ctx.srv.request_restart(x.seconds); return Outcome::Dropped; }
    for (const auto& e : plan.errors)
      if (due(e.percent)) { failure = {plan.io_error}; return Outcome::Failed; }
    if (plan.disk_full_at && due(*plan.disk_full_at)) { failure = {plan.disk_full}; return Outcome::Failed; }
    for (const auto& p : plan.pauses)
      if (due(p.percent))
        if (Outcome o = nap(r, p.seconds); o != Outcome::Ok) return o;
    return Outcome::Ok;
  };
  // Faults at 0 percent or less fire before any byte moves.
  if (Outcome o = faults_at(0, -1); o != Outcome::Ok) return o;

  std::vector<int> steps;
  // With stats 10 the steps are 10, 20, …, 90, 100. With stats 30 they are 30, 60, 90, 100. With
  // stats of 100 or more there is only the step 100.
  for (int p = plan.stats; p < 100; p += plan.stats) steps.push_back(p);
  steps.push_back(100);
  size_t chunk = plan.max_chunk;
  if (plan.rate > 0)
    chunk = size_t(std::clamp<uint64_t>(plan.rate / 8 / kBlockSize * kBlockSize, kBlockSize, plan.max_chunk));
  auto started = Clock::now();
  uint64_t pos = 0;
  int last_percent = 0;
  for (int percent : steps) {
    uint64_t target = plan.total * uint64_t(percent) / 100;
    // The target is rounded up to a whole block and capped at total, so every step ends on a block
    // boundary and only the last chunk can be partial. For example, 50% of 10.5 blocks is 5.25
    // blocks, which becomes a target of 6 blocks.
    target = std::min(plan.total, (target + kBlockSize - 1) / kBlockSize * kBlockSize);
    while (pos < target) {
      size_t n = size_t(std::min<uint64_t>(chunk, target - pos));
      // A non-empty error list from work stops the loop at once, and it stays in failure for the
      // caller.
      failure = work(pos, n);
      if (!failure.empty()) return Outcome::Failed;
      pos += n;
      if (plan.rate > 0) {
        // Pacing counts from the start of the loop: pos / rate is when these bytes should be done.
        // For example, at rate 1,000,000 and pos 500,000 with 0.2 s spent, the loop naps 0.3 s.
        double due = double(pos) / double(plan.rate);
        double spent = std::chrono::duration<double>(Clock::now() - started).count();
        if (due > spent)
          if (Outcome o = nap(r, due - spent); o != Outcome::Ok) return o;
      }
      if (Outcome o = r.interrupted(); o != Outcome::Ok) return o;
    }
    // Runs before the percent message, so a step is reported only after the checkpoint succeeds;
    // for backup, that means every submitted write has drained.
    failure = checkpoint();
    if (!failure.empty()) return Outcome::Failed;
    if (plan.progress_messages) result_message(r, {3211, 10, 1, fmt("%d percent processed.", percent)}, true);
    // Faults fire after the message, so the client has already seen this percent when a drop or
    // error hits.
    if (Outcome o = faults_at(percent, last_percent); o != Outcome::Ok) return o;
    last_percent = percent;
    if (Outcome o = r.interrupted(); o != Outcome::Ok) return o;
  }
  return Outcome::Ok;
}

// Any outcome other than Failed or Cancelled gives "dropped".
const char* rollback_reason(Outcome o) {
  return o == Outcome::Failed ? "failed" : o == Outcome::Cancelled ? "cancelled" : "dropped";
}

}  // namespace

// ---------------------------------------------------------------- pending backups

PendingBackup::PendingBackup(Server& srv, int conn_id, std::string local, std::string windows)
    : local_path(std::move(local)), windows_path(std::move(windows)), srv_(srv), conn_id_(conn_id) {}

// A set that is neither committed nor rolled back, for example one destroyed still pending, is
// rolled back as "abandoned".
PendingBackup::~PendingBackup() {
  if (!finished_) rollback("abandoned");
}

// finished_ makes a second commit or rollback a no-op. The trailer is written at trailer_offset,
// the file is closed, and a temp file is renamed over the target only if both steps succeeded. The
// claim is released and the result logged whether or not it succeeded.
void PendingBackup::commit() {
  if (finished_) return;
  finished_ = true;
  bool ok = pwrite_all(fd.get(), trailer.data(), trailer.size(), trailer_offset);
  ok = fd.reset() == 0 && ok;
  if (ok && !temp_path.empty()) ok = ::rename(temp_path.c_str(), local_path.c_str()) == 0;
  srv_.files().release(local_path);
  srv_.log().write(conn_id_, "backup-commit", ok ? "ok" : "error", windows_path);
}

// Undoes the set in one of three ways. A WITH INIT temp file is deleted, leaving any earlier file
// untouched. A file this job created is deleted. A file that was appended to is cut back to
// original_size, so its earlier sets remain.
void PendingBackup::rollback(const std::string& why) {
  if (finished_) return;
  finished_ = true;
  if (!temp_path.empty()) {
    ::unlink(temp_path.c_str());
  } else if (created) {
    ::unlink(local_path.c_str());
  } else if (fd && ::ftruncate(fd.get(), off_t(original_size)) != 0) {
    // Without the trailer the set is not restorable either way.
  }
  fd.reset();
  // Released after the fd is closed, so the next claimant finds the file in its final state.
  srv_.files().release(local_path);
  srv_.log().write(conn_id_, "backup-rollback", why, windows_path);
}

// ---------------------------------------------------------------- backup

Outcome run_backup_log(const Statement& st, JobContext& ctx) {
  // BACKUP LOG always fails: with 911 when the database is missing, otherwise with 4208 about the
  // SIMPLE recovery model.
  Errors e;
  if (!ctx.srv.storage().find(st.db))
    e.push_back({911, 16, 1, "Database '" + st.db + "' does not exist. Make sure that the name is entered correctly."});
  else
    e.push_back({4208, 16, 1, "The statement BACKUP LOG is not allowed while the recovery model is SIMPLE. Use BACKUP "
                              "DATABASE or change the recovery model using ALTER DATABASE."});
  return terminate(ctx.reply, e, "BACKUP LOG is terminating abnormally.");
}

Outcome run_backup(const Statement& st, JobContext& ctx, std::unique_ptr<PendingBackup>& pending) {
  const char* kAbort = "BACKUP DATABASE is terminating abnormally.";
  JobReply& r = ctx.reply;
  Server& srv = ctx.srv;
  auto fail = [&](const Errors& e) { return terminate(r, e, kAbort); };
  auto db = srv.storage().find(st.db);
  // The checks run in order before any file is touched: database, drive mapping, unwritable fault,
  // parent folder, then a folder named as the device. Each failure returns 3013 with state 1.
  if (!db) return fail({{911, 16, 1, "Database '" + st.db + "' does not exist. Make sure that the name is entered correctly."}});
  auto local = srv.config().drives.to_local(st.disk);
  if (!local) return fail({cannot_open(st.disk, ENOENT, false, 1)});
  // Faults name paths the way Windows resolves them.
  std::string windows_path = normalize_windows_path(st.disk).value_or(st.disk);
  if (ctx.faults.is_unwritable(windows_path)) return fail({cannot_open(st.disk, EACCES, false, 1)});
  if (!is_dir(parent_of(*local))) return fail({cannot_open(st.disk, ENOENT, false, 1)});
  if (is_dir(*local)) return fail({cannot_open(st.disk, EISDIR, false, 1)});
  // The claim is keyed on the resolved path: every spelling of one file
  // waits for the same claim.
  Outcome stop = Outcome::Ok;
  // Waits up to 3 s for the path. The callback records the interrupt, so a cancel or drop returns
  // its own outcome, and only a timeout reports the file as in use.
  if (!srv.files().claim(*local, 3.0, [&] { return (stop = r.interrupted()) != Outcome::Ok; })) {
    if (stop != Outcome::Ok) return stop;
    return fail({cannot_open(st.disk, EBUSY, false, 1)});
  }

  // From here on the file is ours; the set releases it however it ends.
  auto set = std::make_unique<PendingBackup>(srv, ctx.conn_id, *local, st.disk);
  struct stat sst;
  // An empty file counts as missing, so it is overwritten as new rather than scanned for sets.
  bool existed = ::stat(local->c_str(), &sst) == 0 && sst.st_size > 0;
  int file_number = 1;
  uint64_t at = 0;
  if (st.init || !existed) {
    // WITH INIT over an existing set writes beside it, for example "/b/x.bak.standin-7.tmp" for
    // connection 7, so the old sets survive until commit renames the temp file over them.
    if (st.init && existed) set->temp_path = *local + ".standin-" + std::to_string(ctx.conn_id) + ".tmp";
    const std::string& path = set->temp_path.empty() ? *local : set->temp_path;
    // Set only when the job writes the target directly and it did not exist before, so a rollback
    // deletes only files that this job made.
    set->created = set->temp_path.empty() && ::stat(local->c_str(), &sst) != 0;
    set->fd.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  } else {
    // Appending opens without O_TRUNC; the earlier sets are kept and scanned below.
    set->fd.reset(::open(local->c_str(), O_RDWR | O_CLOEXEC));
  }
  if (!set->fd) {
    int e = errno;
    set->rollback("failed");
    return fail({cannot_open(st.disk, e, false, 1)});
  }
  if (existed && !st.init) {
    // Only an existing, non-empty file reached without INIT is scanned. A format-1 file gets 3169,
    // and any other non-Ok scan gets 3241.
    MediaScan scan = scan_media(set->fd.get());
    if (scan.result == MediaScan::OldFormat) {
      set->rollback("failed");
      return fail({{3169, 16, 1, "The backup set on device '" + st.disk + "' was written in backup format 1, which "
                                 "this server no longer reads (it writes format " + std::to_string(kFormatVersion) +
                                 "). Back up to a new file or use WITH INIT."}});
    }
    if (scan.result != MediaScan::Ok) {
      set->rollback("failed");
      return fail({{3241, 16, 0, "The media family on device '" + st.disk +
                                     "' is incorrectly formed. SQL Server cannot process this media family."}});
    }
    // New data starts after the last good set. The file number counts complete sets plus one, so
    // two complete sets make this file 3.
    at = scan.good_end;
    file_number = 1 + int(std::count_if(scan.sets.begin(), scan.sets.end(), [](const SetInfo& s) { return s.complete; }));
    // An unfinished set left by a crash is cut off before appending.
    if (::ftruncate(set->fd.get(), off_t(at)) != 0) {}
  }
  // The offset a rollback cuts back to: 0 for a new or INIT file, otherwise the end of the good
  // sets.
  set->original_size = at;

  // A claim on the database for this backup; 927 is returned while a restore holds it.
  if (srv.storage().begin_backup(db->dbid) != Storage::Claim::Ok) {
    set->rollback("failed");
    return fail({{927, 14, 2, "Database '" + db->name + "' cannot be opened. It is in the middle of a restore."}});
  }
  // Ends the backup claim on every return from here on, including the failure returns.
  struct EndBackup {
    Storage& s; int id;
    ~EndBackup() { s.end_backup(id); }
  } end_backup{srv.storage(), db->dbid};

  UniqueFd dfd(::open(db->path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat dst;
  if (!dfd || fstat(dfd.get(), &dst) != 0) {
    int e = errno;
    set->rollback("failed");
    return fail({read_failed(db->path, e)});
  }
  uint64_t size = uint64_t(dst.st_size);
  // A read-ahead hint for the sequential read of the whole database file.
  posix_fadvise(dfd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  SetHeader h;
  h.data_size = size;
  h.created_ms = now_ms();
  h.db_name = db->name;
  // The header goes at `at` and the data follows right after it, at data_at.
  std::string header = encode_header(h, at);
  if (!pwrite_all(set->fd.get(), header.data(), header.size(), at)) {
    int e = errno;
    set->rollback("failed");
    return fail({write_failed(st.disk, e)});
  }
  uint64_t data_at = at + header.size();

  const std::string& dbn = db->name;
  LoopPlan plan;
  plan.total = size;
  plan.stats = st.stats;
  // Each chunk must fit one writer slot of kWriteSlot bytes.
  plan.max_chunk = kWriteSlot;
  plan.rate = ctx.faults.rate_for(dbn);
  plan.pauses = ctx.faults.at(ctx.faults.pauses, dbn);
  plan.drops = ctx.faults.at(ctx.faults.drops, dbn);
  plan.errors = ctx.faults.at(ctx.faults.errors, dbn);
  plan.restarts = ctx.faults.at(ctx.faults.restarts, dbn);
  // The disk-full fault is looked up by the device's Windows path, while the other faults are
  // looked up by the database name.
  plan.disk_full_at = ctx.faults.disk_full_at(windows_path);
  plan.io_error = read_failed(db->path, EIO);
  plan.disk_full = write_failed(st.disk, ENOSPC);

  // One hash per block, in order; the last block may be short.
  std::vector<uint64_t> hashes;
  hashes.reserve(block_count(size));
  auto started = Clock::now();
  Outcome o;
  {
    // Reading and hashing here overlaps with the writer thread writing
    // earlier buffers. It is joined before the set is rolled back.
    RingWriter writer(set->fd.get(), kWriteSlot);
    // Reads straight into a writer slot, hashes each block, and submits the write at the data
    // offset. A write error from an earlier submit surfaces here through failed(), on a later
    // chunk.
    auto work = [&](uint64_t pos, size_t n) -> Errors {
      char* b = writer.acquire();
      if (!pread_all(dfd.get(), b, n, pos)) return {read_failed(db->path, errno)};
      for (size_t off = 0; off < n; off += kBlockSize)
        hashes.push_back(hash_block(b + off, std::min<size_t>(kBlockSize, n - off)));
      writer.submit(data_at + pos, n);
      if (writer.failed()) return {write_failed(st.disk, writer.error())};
      return {};
    };
    // Drains the queued writes, so a percent message follows only bytes already written.
    auto checkpoint = [&]() -> Errors {
      if (!writer.drain()) return {write_failed(st.disk, writer.error())};
      return {};
    };
    Errors failure;
    o = run_loop(plan, ctx, work, checkpoint, failure);
    // Drained on every outcome, so no write is still queued when the set is rolled back or its
    // trailer is written.
    writer.drain();
    if (o == Outcome::Failed) {
      set->rollback("failed");
      return fail(failure);
    }
  }
  // A Cancelled or Dropped run rolls back and returns without a 3013 result.
  if (o != Outcome::Ok) {
    set->rollback(rollback_reason(o));
    return o;
  }

  // The trailer is only stored here; commit writes it after the data, at data_at + size.
  set->trailer = encode_trailer(hashes);
  set->trailer_offset = data_at + size;
  processed_messages(r, dbn, file_number, pages_of(size));
  // If the client went away during the processed messages, the set is rolled back rather than left
  // pending.
  if (Outcome i = r.interrupted(); i != Outcome::Ok) {
    set->rollback(rollback_reason(i));
    return i;
  }
  success_message(r, "BACKUP DATABASE", pages_of(size), started);
  // Ownership moves to the caller; from here the set ends through commit, rollback or its
  // destructor.
  set->since = Clock::now();
  pending = std::move(set);
  return Outcome::Ok;
}

// ---------------------------------------------------------------- restore

Outcome run_restore(const Statement& st, JobContext& ctx) {
  bool verify_only = st.kind == Statement::RestoreVerify;
  const char* kAbort = verify_only ? "VERIFY DATABASE is terminating abnormally."
                                   : "RESTORE DATABASE is terminating abnormally.";
  JobReply& r = ctx.reply;
  Server& srv = ctx.srv;
  auto fail = [&](const Errors& e) { return terminate(r, e, kAbort); };
  auto local = srv.config().drives.to_local(st.disk);
  // Restore errors use state 2, and file_expected is true once the path's folder is known to
  // exist.
  if (!local) return fail({cannot_open(st.disk, ENOENT, false, 2)});
  if (!is_dir(parent_of(*local))) return fail({cannot_open(st.disk, ENOENT, false, 2)});
  if (is_dir(*local)) return fail({cannot_open(st.disk, EISDIR, true, 2)});
  // A backup of this file that is still settling decides first.
  Outcome stop = Outcome::Ok;
  // Waits commit_grace_seconds longer than backup does, so that a pending backup of the same file
  // commits or rolls back before the file is read.
  if (!srv.files().claim(*local, srv.config().commit_grace_seconds + 3.0,
                         [&] { return (stop = r.interrupted()) != Outcome::Ok; })) {
    if (stop != Outcome::Ok) return stop;
    return fail({cannot_open(st.disk, EBUSY, true, 2)});
  }
  // Releases the claim on every return after this point.
  struct Release {
    FileClaims& f; std::string p;
    ~Release() { f.release(p); }
  } release{srv.files(), *local};
  UniqueFd bfd(::open(local->c_str(), O_RDONLY | O_CLOEXEC));
  if (!bfd) return fail({cannot_open(st.disk, errno, true, 2)});

  MediaScan scan = scan_media(bfd.get());
  // An I/O error reports the errno that the scan recorded.
  if (scan.result == MediaScan::IoError) return fail({read_failed(st.disk, scan.os_error)});
  if (scan.result == MediaScan::OldFormat)
    return fail({{3169, 16, 1, "The backup set on device '" + st.disk + "' was written in backup format 1, which this "
                               "server no longer reads (it writes format " + std::to_string(kFormatVersion) +
                               "). Make the backup again."}});
  if (scan.result == MediaScan::NotMedia || scan.sets.empty())
    return fail({{3241, 16, 0, "The media family on device '" + st.disk +
                                   "' is incorrectly formed. SQL Server cannot process this media family."}});
  // FILE is 1-based. A value of 0, a negative value, or a value above the number of sets gives
  // 3246.
  if (st.file < 1 || size_t(st.file) > scan.sets.size())
    return fail({{3246, 16, 1, "The media family on device '" + st.disk + "' does not contain backup set " +
                                   std::to_string(st.file) + "."}});
  const SetInfo& set = scan.sets[size_t(st.file) - 1];
  // VERIFYONLY has no target name, so messages use the database name stored in the set header.
  std::string target = verify_only ? set.header.db_name : st.db;
  uint64_t size = set.header.data_size;
  // Reports the page that holds the byte: the byte offset divided by kPageSize.
  auto damaged_at = [&](uint64_t byte) {
    return SqlMessage{3183, 16, 2, fmt("RESTORE detected an error on page (1:%llu) in database \"%s\" as read from the backup set.",
                                       (unsigned long long)(byte / kPageSize), target.c_str())};
  };
  // An incomplete set reports the page where its data runs out, capped at the stated size. If the
  // file ends before data_offset, that is page 0.
  if (!set.complete) {
    struct stat bst;
    fstat(bfd.get(), &bst);
    uint64_t have = uint64_t(bst.st_size) > set.data_offset ? uint64_t(bst.st_size) - set.data_offset : 0;
    return fail({damaged_at(std::min(have, size))});
  }

  // The restored bytes go to a file beside the database, moved into place
  // only when every block checked out.
  struct Restoring {
    Storage& storage;
    std::string target, temp;
    UniqueFd fd;
    bool claimed = false;
    ~Restoring() {
      fd.reset();
      if (!temp.empty()) ::unlink(temp.c_str());
      if (claimed) storage.abort_restore(target);
    }
  } out{srv.storage(), target, "", UniqueFd()};
  if (!verify_only) {
    if (!Storage::valid_name(target))
      return fail({{3234, 16, 1, "Logical file '" + target + "' is not part of database '" + target +
                                     "'. Use RESTORE FILELISTONLY to list the logical file names."}});
    auto existing = srv.storage().find(target);
    // Without REPLACE, an existing database may only be overwritten by a backup of the same name
    // as fold_name compares it.
    if (existing && !st.replace && fold_name(existing->name) != fold_name(set.header.db_name))
      return fail({{3154, 16, 4, "The backup set holds a backup of a database other than the existing '" +
                                     existing->name + "' database."}});
    // The existing database's own spelling of the name is used from here on.
    if (existing) target = out.target = existing->name;
    // own_dbid lets storage tell apart a database in use by this session (3102) and any other
    // refusal (3101).
    switch (srv.storage().begin_restore(target, ctx.own_dbid)) {
      case Storage::Claim::Ok: break;
      case Storage::Claim::InUseBySelf:
        return fail({{3102, 16, 1, "RESTORE cannot process database '" + target +
                                       "' because it is in use by this session. It is recommended that the master "
                                       "database be used when performing this operation."}});
      default:
        return fail({{3101, 16, 1, "Exclusive access could not be obtained because the database is in use."}});
    }
    out.claimed = true;
    // The temp path is made from the connection id.
    out.temp = srv.storage().temp_path(std::to_string(ctx.conn_id));
    out.fd.reset(::open(out.temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!out.fd) return fail({cannot_open(out.temp, errno, false, 1)});
  }

  LoopPlan plan;
  plan.total = size;
  plan.stats = st.stats;
  // VERIFYONLY sends no percent messages and gets no rate or faults, since it writes nothing.
  plan.progress_messages = !verify_only;
  if (!verify_only) {
    plan.rate = ctx.faults.rate_for(target);
    plan.pauses = ctx.faults.at(ctx.faults.pauses, target);
    plan.drops = ctx.faults.at(ctx.faults.drops, target);
    plan.errors = ctx.faults.at(ctx.faults.errors, target);
    plan.restarts = ctx.faults.at(ctx.faults.restarts, target);
  }
  plan.io_error = read_failed(st.disk, EIO);
  // Matches plan.max_chunk, which stays at kReadChunk for restore, so n never exceeds the buffer.
  std::vector<char> buf(kReadChunk);
  auto work = [&](uint64_t pos, size_t n) -> Errors {
    if (!pread_all(bfd.get(), buf.data(), n, set.data_offset + pos)) return {read_failed(st.disk, errno)};
    for (size_t off = 0; off < n; off += kBlockSize) {
      size_t len = std::min<size_t>(kBlockSize, n - off);
      // Block k of the set is checked against hashes[k]. Because chunks start on block boundaries,
      // (pos + off) / kBlockSize is that block's index.
      if (hash_block(buf.data() + off, len) != set.hashes[(pos + off) / kBlockSize]) return {damaged_at(pos + off)};
    }
    // out.fd is empty in VERIFYONLY, so a verify only reads and checks.
    if (out.fd && !pwrite_all(out.fd.get(), buf.data(), n, pos)) return {write_failed(out.temp, errno)};
    return {};
  };
  auto started = Clock::now();
  Errors failure;
  // Restore has nothing buffered, so its checkpoint never fails.
  Outcome o = run_loop(plan, ctx, work, [] { return Errors{}; }, failure);
  if (o == Outcome::Failed) return fail(failure);
  if (o != Outcome::Ok) return o;
  if (verify_only) {
    result_message(r, {3262, 10, 1, fmt("The backup set on file %d is valid.", st.file)}, false);
    return Outcome::Ok;
  }
  // The temp file is fsynced and closed before it is handed over; an error here is reported
  // against the temp path.
  if (::fsync(out.fd.get()) != 0 || out.fd.reset() != 0) return fail({write_failed(out.temp, errno)});
  // Cleared before finish_restore, so the destructor of out does not abort a claim that
  // finish_restore now handles.
  out.claimed = false;
  std::string err;
  bool moved = srv.storage().finish_restore(target, out.temp, &err);
  out.temp.clear();  // moved into place, or removed by finish_restore
  // Any failure to move the file is reported as an I/O error against the target name.
  if (!moved) return fail({write_failed(target, EIO)});
  processed_messages(r, target, st.file, pages_of(size));
  success_message(r, "RESTORE DATABASE", pages_of(size), started);
  return Outcome::Ok;
}

}  // namespace standin
