// RESTORE DATABASE and RESTORE VERIFYONLY.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <vector>

#include "backup_file.h"
#include "file_io.h"
#include "job_loop.h"
#include "job_messages.h"
#include "jobs.h"
#include "server.h"
#include "text.h"

namespace standin {

namespace {

// Releases a claimed backup file when the job ends.
struct FileClaim {
  // Null means nothing has been claimed, and the destructor then releases nothing.
  FileClaims* files = nullptr;
  std::string path;
  ~FileClaim() {
    if (files) files->release(path);
  }
};

// The restored bytes go to a file beside the database, moved into place
// only when every block checked out.
struct RestoreOutput {
  Storage& storage;
  std::string target, temp;
  UniqueFd fd;
  bool claimed = false;
  // Undoes whatever is still pending when the job ends early: it removes the temp file and gives
  // up the storage claim. move_into_place clears both once the bytes are in place.
  ~RestoreOutput() {
    fd.reset();
    if (!temp.empty()) ::unlink(temp.c_str());
    if (claimed) storage.abort_restore(target);
  }
};

class RestoreJob {
 public:
  // The message that closes every failure depends on whether this is a restore or a VERIFYONLY.
  RestoreJob(const Statement& st, JobContext& ctx)
      : st_(st),
        ctx_(ctx),
        srv_(ctx.srv),
        r_(ctx.reply),
        verify_only_(st.kind == Statement::RestoreVerify),
        abort_(verify_only_ ? "VERIFY DATABASE is terminating abnormally."
                            : "RESTORE DATABASE is terminating abnormally."),
        out_{ctx.srv.storage(), "", "", UniqueFd()} {}
  Outcome run();

 private:
  Outcome fail(const Errors& e) { return terminate(r_, e, abort_); }
  Errors check_source();
  Outcome claim_file();
  Errors choose_set(const MediaScan& scan);
  Errors unfinished_set();
  Errors prepare_target();
  LoopPlan loop_plan() const;
  Errors check_and_copy(uint64_t pos, size_t n, std::vector<char>& buf);
  Outcome move_into_place();
  // Names the page that holds the byte, as byte / kPageSize.
  SqlMessage damaged_at(uint64_t byte) const {
    return {3183, 16, 2,
            fmt("RESTORE detected an error on page (1:%llu) in database \"%s\" as read from the backup set.",
                (unsigned long long)(byte / kPageSize), target_.c_str())};
  }

  const Statement& st_;
  JobContext& ctx_;
  Server& srv_;
  JobReply& r_;
  const bool verify_only_;
  const char* const abort_;
  std::string local_;
  FileClaim claim_;  // declared before what it protects: released last
  UniqueFd bfd_;
  SetInfo set_;
  std::string target_;  // the database restored (or verified)
  RestoreOutput out_;
};

Errors RestoreJob::check_source() {
  // A disk with no drive mapping, or whose folder is missing, is reported as not found, and a
  // directory as EISDIR.
  auto local = srv_.config().drives.to_local(st_.disk);
  if (!local) return {cannot_open(st_.disk, ENOENT, false, 2)};
  local_ = *local;
  if (!is_dir(parent_of(local_))) return {cannot_open(st_.disk, ENOENT, false, 2)};
  if (is_dir(local_)) return {cannot_open(st_.disk, EISDIR, true, 2)};
  return {};
}

// A backup of this file that is still settling decides first.
Outcome RestoreJob::claim_file() {
  Outcome stop = Outcome::Ok;
  // Waits longer than the commit grace for a backup of the same file to settle. The callback stops
  // the wait if the client interrupts, and stop keeps that outcome so it is returned instead of
  // EBUSY.
  if (!srv_.files().claim(local_, srv_.config().commit_grace_seconds + 3.0,
                          [&] { return (stop = r_.interrupted()) != Outcome::Ok; })) {
    if (stop != Outcome::Ok) return stop;
    return fail({cannot_open(st_.disk, EBUSY, true, 2)});
  }
  claim_.files = &srv_.files();
  claim_.path = local_;
  return Outcome::Ok;
}

Errors RestoreJob::choose_set(const MediaScan& scan) {
  if (scan.result == MediaScan::IoError) return {read_failed(st_.disk, scan.os_error)};
  if (scan.result == MediaScan::OldFormat) return {old_backup_format(st_.disk, "Make the backup again.")};
  if (scan.result == MediaScan::NotMedia || scan.sets.empty()) return {media_incorrectly_formed(st_.disk)};
  // st_.file counts from 1. With three sets, FILE = 2 picks sets[1], while 0 or 4 gives error
  // 3246.
  if (st_.file < 1 || size_t(st_.file) > scan.sets.size())
    return {{3246, 16, 1,
             "The media family on device '" + st_.disk + "' does not contain backup set " + std::to_string(st_.file) +
                 "."}};
  set_ = scan.sets[size_t(st_.file) - 1];
  // VERIFYONLY uses the database name stored in the set, while a restore uses the name in the
  // statement.
  target_ = verify_only_ ? set_.header.db_name : st_.db;
  out_.target = target_;
  return set_.complete ? Errors{} : unfinished_set();
}

// Names the page where the bytes of an unfinished set end.
Errors RestoreJob::unfinished_set() {
  struct stat bst;
  if (fstat(bfd_.get(), &bst) != 0) return {read_failed(st_.disk, errno)};
  // Bytes of the set present in the file, or 0 when the file ends before its data starts. For
  // example, a 10000-byte file with data at 2000 holds 8000, and if data_size is larger the page
  // named is 8000 / kPageSize.
  uint64_t have = uint64_t(bst.st_size) > set_.data_offset ? uint64_t(bst.st_size) - set_.data_offset : 0;
  return {damaged_at(std::min(have, set_.header.data_size))};
}

Errors RestoreJob::prepare_target() {
  if (!Storage::valid_name(target_))
    return {{3234, 16, 1,
             "Logical file '" + target_ + "' is not part of database '" + target_ +
                 "'. Use RESTORE FILELISTONLY to list the logical file names."}};
  auto existing = srv_.storage().find(target_);
  // Restoring over a different existing database needs REPLACE. The names are compared through
  // fold_name.
  if (existing && !st_.replace && fold_name(existing->name) != fold_name(set_.header.db_name))
    return {{3154, 16, 4,
             "The backup set holds a backup of a database other than the existing '" + existing->name + "' database."}};
  // From here on, the existing database's own spelling of its name is used.
  if (existing) target_ = out_.target = existing->name;
  switch (srv_.storage().begin_restore(target_, ctx_.own_dbid)) {
    case Storage::Claim::Ok:
      break;
    case Storage::Claim::InUseBySelf:
      return {{3102, 16, 1,
               "RESTORE cannot process database '" + target_ +
                   "' because it is in use by this session. It is recommended that the master "
                   "database be used when performing this operation."}};
    default:
      return {{3101, 16, 1, "Exclusive access could not be obtained because the database is in use."}};
  }
  // From here on, an early return makes the destructor give the claim back and remove the temp
  // file.
  out_.claimed = true;
  out_.temp = srv_.storage().temp_path(std::to_string(ctx_.conn_id));
  out_.fd.reset(::open(out_.temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!out_.fd) return {cannot_open(out_.temp, errno, false, 1)};
  return {};
}

LoopPlan RestoreJob::loop_plan() const {
  LoopPlan plan;
  plan.total = set_.header.data_size;
  plan.stats = st_.stats;
  // VERIFYONLY sends no progress messages and is never given faults.
  plan.progress_messages = !verify_only_;
  if (!verify_only_) plan_faults_of(plan, ctx_.faults, target_);
  plan.io_error = read_failed(st_.disk, EIO);
  return plan;
}

Errors RestoreJob::check_and_copy(uint64_t pos, size_t n, std::vector<char>& buf) {
  // pos counts from the start of the set's data, so the file is read at data_offset + pos.
  if (!pread_all(bfd_.get(), buf.data(), n, set_.data_offset + pos)) return {read_failed(st_.disk, errno)};
  for (size_t off = 0; off < n; off += kBlockSize) {
    size_t len = std::min<size_t>(kBlockSize, n - off);
    // Each kBlockSize block has its own hash, indexed by its place in the set, and the last block
    // may be shorter. For example, pos = 3 * kBlockSize with off = kBlockSize checks hashes[4].
    if (hash_block(buf.data() + off, len) != set_.hashes[(pos + off) / kBlockSize]) return {damaged_at(pos + off)};
  }
  // Only a restore opened out_.fd, so VERIFYONLY checks without writing.
  if (out_.fd && !pwrite_all(out_.fd.get(), buf.data(), n, pos)) return {write_failed(out_.temp, errno)};
  return {};
}

Outcome RestoreJob::move_into_place() {
  // Synced before the move, so the new database file is complete on disk before it replaces the
  // old one.
  if (::fsync(out_.fd.get()) != 0 || out_.fd.reset() != 0) return fail({write_failed(out_.temp, errno)});
  // Cleared before finish_restore, so the destructor never calls abort_restore after this point,
  // whatever finish_restore returns.
  out_.claimed = false;
  std::string err;
  bool moved = srv_.storage().finish_restore(target_, out_.temp, &err);
  out_.temp.clear();  // moved into place, or removed by finish_restore
  if (!moved) return fail({write_failed(target_, EIO)});
  return Outcome::Ok;
}

Outcome RestoreJob::run() {
  if (Errors e = check_source(); !e.empty()) return fail(e);
  if (Outcome o = claim_file(); o != Outcome::Ok) return o;
  bfd_.reset(::open(local_.c_str(), O_RDONLY | O_CLOEXEC));
  if (!bfd_) return fail({cannot_open(st_.disk, errno, true, 2)});
  if (Errors e = choose_set(scan_media(bfd_.get())); !e.empty()) return fail(e);
  // Only a restore claims and prepares a target. VERIFYONLY reads the backup alone.
  if (!verify_only_)
    if (Errors e = prepare_target(); !e.empty()) return fail(e);

  std::vector<char> buf(kReadChunk);
  auto work = [&](uint64_t pos, size_t n) { return check_and_copy(pos, n, buf); };
  auto started = std::chrono::steady_clock::now();
  Errors failure;
  Outcome o = run_loop(
      loop_plan(), ctx_, work, [] { return Errors{}; }, failure);
  if (o == Outcome::Failed) return fail(failure);
  // Any other non-Ok outcome is returned as it is, without fail()'s terminating message.
  if (o != Outcome::Ok) return o;
  if (verify_only_) {
    result_message(r_, {3262, 10, 1, fmt("The backup set on file %d is valid.", st_.file)}, false);
    return Outcome::Ok;
  }
  if (Outcome m = move_into_place(); m != Outcome::Ok) return m;
  uint64_t pages = pages_of(set_.header.data_size);
  processed_messages(r_, target_, st_.file, pages);
  success_message(r_, "RESTORE DATABASE", pages, started);
  return Outcome::Ok;
}

}  // namespace

// Each statement gets its own job. The job's members release the file claim, the temp file and the
// storage claim on every return path.
Outcome run_restore(const Statement& st, JobContext& ctx) { return RestoreJob(st, ctx).run(); }

}  // namespace standin
