// BACKUP DATABASE and BACKUP LOG.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>

#include "backup_file.h"
#include "file_io.h"
#include "job_loop.h"
#include "job_messages.h"
#include "jobs.h"
#include "ring_writer.h"
#include "server.h"

namespace standin {

namespace {

using Clock = std::chrono::steady_clock;
// This is both each ring-writer buffer and the largest chunk the loop hands to work. 256 KiB is
// four whole 64 KiB hash blocks.
constexpr size_t kWriteSlot = 256 * 1024;
const char* const kAbort = "BACKUP DATABASE is terminating abnormally.";

// Wall-clock milliseconds since the Unix epoch, for the set header. steady_clock only measures
// elapsed time.
uint64_t now_ms() {
  return uint64_t(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

// Any outcome other than Failed or Cancelled, Ok included, is reported to rollback as "dropped".
const char* rollback_reason(Outcome o) {
  return o == Outcome::Failed ? "failed" : o == Outcome::Cancelled ? "cancelled" : "dropped";
}

// One BACKUP DATABASE: the checks, the file claimed, the set opened (after
// the complete sets of an existing file), the data copied and hashed, and
// the set handed over to wait for its client.
class BackupJob {
 public:
  BackupJob(const Statement& st, JobContext& ctx) : st_(st), ctx_(ctx), srv_(ctx.srv), r_(ctx.reply) {}
  Outcome run(std::unique_ptr<PendingBackup>& pending);

 private:
  // Every failure, before or after the set exists, ends the reply with the same
  // abnormal-termination message.
  Outcome fail(const Errors& e) { return terminate(r_, e, kAbort); }
  // Rolls the set back; a file that could not be put back is one error more.
  Outcome fail_set(Errors e);
  Outcome stop_set(Outcome o);
  Errors check_target();
  Outcome claim_file();
  Errors open_set();
  Errors append_after_complete_sets();
  Errors open_database(UniqueFd& dfd, uint64_t& size);
  Errors write_header(uint64_t size, uint64_t& data_at);
  LoopPlan loop_plan(uint64_t size) const;
  Outcome copy_data(int dfd, uint64_t size, uint64_t data_at, std::vector<uint64_t>& hashes, Errors& failure);

  const Statement& st_;
  JobContext& ctx_;
  Server& srv_;
  JobReply& r_;
  DbInfo db_;
  std::string local_;         // the file on this machine
  std::string windows_path_;  // as Windows resolves st_.disk; faults name these
  std::unique_ptr<PendingBackup> set_;
  uint64_t at_ = 0;  // where the set starts in the file
  int file_number_ = 1;
};

// The rollback error is appended after the errors that caused it, so the client sees the cause
// first.
Outcome BackupJob::fail_set(Errors e) {
  if (int err = set_->rollback("failed")) e.push_back(write_failed(st_.disk, err));
  return fail(e);
}

// Unlike fail_set, a rollback error here is ignored and no error goes to the client. The cancel,
// drop or restart outcome passes through unchanged.
Outcome BackupJob::stop_set(Outcome o) {
  set_->rollback(rollback_reason(o));
  return o;
}

// Each check maps to one errno for cannot_open: ENOENT for an unmapped drive or a missing parent
// folder, EACCES for a configured unwritable prefix, EISDIR when the target is a directory. The
// fault check uses the normalized Windows spelling, or the raw st_.disk if normalizing fails.
Errors BackupJob::check_target() {
  auto local = srv_.config().drives.to_local(st_.disk);
  if (!local) return {cannot_open(st_.disk, ENOENT, false, 1)};
  local_ = *local;
  windows_path_ = normalize_windows_path(st_.disk).value_or(st_.disk);
  if (ctx_.faults.is_unwritable(windows_path_)) return {cannot_open(st_.disk, EACCES, false, 1)};
  if (!is_dir(parent_of(local_))) return {cannot_open(st_.disk, ENOENT, false, 1)};
  if (is_dir(local_)) return {cannot_open(st_.disk, EISDIR, false, 1)};
  return {};
}

// The claim is keyed on the resolved path: every spelling of one file waits
// for the same claim.
Outcome BackupJob::claim_file() {
  // The callback stores the interrupt state. After a failed claim, a non-Ok stop means the client
  // cancelled or went away, not that the 3-second wait ran out.
  Outcome stop = Outcome::Ok;
  if (srv_.files().claim(local_, 3.0, [&] { return (stop = r_.interrupted()) != Outcome::Ok; })) return Outcome::Ok;
  if (stop != Outcome::Ok) return stop;
  // Another job held the file for the whole wait, which is reported as EBUSY.
  return fail({cannot_open(st_.disk, EBUSY, false, 1)});
}

// A missing or empty file counts as new. INIT over existing content opens aside. INIT, or no
// existing content, opens new. Otherwise the file opens existing, and only then is it scanned for
// where the new set starts.
Errors BackupJob::open_set() {
  struct stat sst;
  bool existed = ::stat(local_.c_str(), &sst) == 0 && sst.st_size > 0;
  int err = 0;
  if (st_.init && existed)
    err = set_->open_aside();
  else if (st_.init || !existed)
    err = set_->open_new();
  else
    err = set_->open_existing();
  if (err != 0) return {cannot_open(st_.disk, err, false, 1)};
  if (existed && !st_.init) return append_after_complete_sets();
  return {};
}

// An unfinished set left by a crash, or anything else after the last complete
// set, gives way to the new one.
Errors BackupJob::append_after_complete_sets() {
  MediaScan scan = scan_media(set_->fd());
  if (scan.result == MediaScan::OldFormat)
    return {old_backup_format(st_.disk, "Back up to a new file or use WITH INIT.")};
  if (scan.result != MediaScan::Ok) return {media_incorrectly_formed(st_.disk)};
  // Example: two complete sets followed by a crashed third give at_ at the end of the second. The
  // new set overwrites the third and is numbered file 3.
  at_ = scan.good_end;
  file_number_ =
      1 + int(std::count_if(scan.sets.begin(), scan.sets.end(), [](const SetInfo& s) { return s.complete; }));
  if (int err = set_->append_at(at_)) return {write_failed(st_.disk, err)};
  return {};
}

Errors BackupJob::open_database(UniqueFd& dfd, uint64_t& size) {
  // The size taken at open time is the amount copied and the size written in the header. errno
  // comes from open or fstat.
  dfd.reset(::open(db_.path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat dst;
  if (!dfd || fstat(dfd.get(), &dst) != 0) return {read_failed(db_.path, errno)};
  size = uint64_t(dst.st_size);
  posix_fadvise(dfd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  return {};
}

// The header is encoded with the file offset it is written to. data_at is the byte just after it,
// e.g. at_ 1000 and a 120-byte header give 1120.
Errors BackupJob::write_header(uint64_t size, uint64_t& data_at) {
  SetHeader h;
  h.data_size = size;
  h.created_ms = now_ms();
  h.db_name = db_.name;
  std::string header = encode_header(h, at_);
  if (!pwrite_all(set_->fd(), header.data(), header.size(), at_)) return {write_failed(st_.disk, errno)};
  data_at = at_ + header.size();
  return {};
}

// Rate, pause, drop, error and restart faults are chosen by database name, and disk-full by
// Windows path. io_error and disk_full are the errors the loop reports when those faults fire.
LoopPlan BackupJob::loop_plan(uint64_t size) const {
  LoopPlan plan;
  plan.total = size;
  plan.stats = st_.stats;
  plan.max_chunk = kWriteSlot;
  plan_faults_of(plan, ctx_.faults, db_.name);
  plan.disk_full_at = ctx_.faults.disk_full_at(windows_path_);
  plan.io_error = read_failed(db_.path, EIO);
  plan.disk_full = write_failed(st_.disk, ENOSPC);
  return plan;
}

// Reading and hashing here overlaps with the writer thread writing earlier
// buffers; the writer is joined before this returns.
Outcome BackupJob::copy_data(int dfd, uint64_t size, uint64_t data_at, std::vector<uint64_t>& hashes, Errors& failure) {
  // Each chunk is read into a buffer taken from the writer, hashed, then submitted for writing at
  // data_at plus its position. A write failure shows up at a later submit or at the next
  // checkpoint's drain.
  RingWriter writer(set_->fd(), kWriteSlot);
  auto work = [&](uint64_t pos, size_t n) -> Errors {
    char* b = writer.acquire();
    if (!pread_all(dfd, b, n, pos)) return {read_failed(db_.path, errno)};
    // run_loop keeps chunk sizes and targets on 64 KiB boundaries, so every chunk starts on a
    // block. The hashes come out one per block in file order, with only the final block possibly
    // short.
    for (size_t off = 0; off < n; off += kBlockSize)
      hashes.push_back(hash_block(b + off, std::min<size_t>(kBlockSize, n - off)));
    writer.submit(data_at + pos, n);
    if (writer.failed()) return {write_failed(st_.disk, writer.error())};
    return {};
  };
  auto checkpoint = [&]() -> Errors {
    if (!writer.drain()) return {write_failed(st_.disk, writer.error())};
    return {};
  };
  Outcome o = run_loop(loop_plan(size), ctx_, work, checkpoint, failure);
  // Drains again so that no write is in flight after an early stop. Its result is ignored because
  // the outcome is already decided.
  writer.drain();
  return o;
}

Outcome BackupJob::run(std::unique_ptr<PendingBackup>& pending) {
  auto db = srv_.storage().find(st_.db);
  if (!db) return fail({no_such_database(st_.db)});
  db_ = *db;
  if (Errors e = check_target(); !e.empty()) return fail(e);
  if (Outcome o = claim_file(); o != Outcome::Ok) return o;

  // From here on the file is ours; the set releases it however it ends.
  set_ = std::make_unique<PendingBackup>(srv_, ctx_.conn_id, local_, st_.disk);
  if (Errors e = open_set(); !e.empty()) return fail_set(e);
  if (srv_.storage().begin_backup(db_.dbid) != Storage::Claim::Ok)
    return fail_set({{927, 14, 2, "Database '" + db_.name + "' cannot be opened. It is in the middle of a restore."}});
  // The guard is created only after begin_backup succeeded, so end_backup runs once on every later
  // return, including after the set is handed over.
  struct EndBackup {
    Storage& s;
    int id;
    ~EndBackup() { s.end_backup(id); }
  } end_backup{srv_.storage(), db_.dbid};

  UniqueFd dfd;
  uint64_t size = 0, data_at = 0;
  if (Errors e = open_database(dfd, size); !e.empty()) return fail_set(e);
  if (Errors e = write_header(size, data_at); !e.empty()) return fail_set(e);

  std::vector<uint64_t> hashes;
  // One hash per 64 KiB block, rounded up: 100 KiB of data gives 2.
  hashes.reserve(block_count(size));
  auto started = Clock::now();
  Errors failure;
  Outcome o = copy_data(dfd.get(), size, data_at, hashes, failure);
  if (o == Outcome::Failed) return fail_set(failure);
  if (o != Outcome::Ok) return stop_set(o);

  // The trailer and its offset, right after the data, are kept on the set; this job does not write
  // them.
  set_->trailer = encode_trailer(hashes);
  set_->trailer_offset = data_at + size;
  processed_messages(r_, db_.name, file_number_, pages_of(size));
  // A cancel that arrives after the copy still rolls the set back, before any success message goes
  // out.
  if (Outcome i = r_.interrupted(); i != Outcome::Ok) return stop_set(i);
  success_message(r_, "BACKUP DATABASE", pages_of(size), started);
  set_->since = Clock::now();
  // Ownership moves to the caller, and set_ is left empty.
  pending = std::move(set_);
  return Outcome::Ok;
}

}  // namespace

// A new job per statement, so no state carries over from one backup to the next.
Outcome run_backup(const Statement& st, JobContext& ctx, std::unique_ptr<PendingBackup>& pending) {
  return BackupJob(st, ctx).run(pending);
}

// BACKUP LOG always fails: with a missing database the error is no_such_database, and with an
// existing one the recovery-model error.
Outcome run_backup_log(const Statement& st, JobContext& ctx) {
  Errors e;
  if (!ctx.srv.storage().find(st.db))
    e.push_back(no_such_database(st.db));
  else
    e.push_back({4208, 16, 1,
                 "The statement BACKUP LOG is not allowed while the recovery model is SIMPLE. Use BACKUP "
                 "DATABASE or change the recovery model using ALTER DATABASE."});
  return terminate(ctx.reply, e, "BACKUP LOG is terminating abnormally.");
}

}  // namespace standin
