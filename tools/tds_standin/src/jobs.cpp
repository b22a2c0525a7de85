// BACKUP DATABASE, RESTORE DATABASE and RESTORE VERIFYONLY: the file work,
// the progress messages SQL Server sends, and the faults tests ask for.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdarg>
#include <thread>

#include "backup_file.h"
#include "ring_writer.h"
#include "server.h"
#include "session.h"
#include "text.h"

namespace standin {

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint64_t kLogPages = 2;  // the log file of a simple-recovery database
constexpr size_t kChunk = 1 << 20;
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

std::string parent_of(const std::string& p) {
  auto s = p.find_last_of('/');
  return s == std::string::npos || s == 0 ? "/" : p.substr(0, s);
}

bool is_dir(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool pwrite_all(int fd, const char* p, size_t n, uint64_t off) {
  while (n > 0) {
    ssize_t w = ::pwrite(fd, p, n, off_t(off));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) { if (w == 0) errno = ENOSPC; return false; }
    p += w; n -= size_t(w); off += uint64_t(w);
  }
  return true;
}

bool pread_all(int fd, char* p, size_t n, uint64_t off) {
  while (n > 0) {
    ssize_t r = ::pread(fd, p, n, off_t(off));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) { if (r == 0) errno = EIO; return false; }
    p += r; n -= size_t(r); off += uint64_t(r);
  }
  return true;
}

uint64_t now_ms() {
  return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch()).count());
}

// The percentages at which "N percent processed." goes out.
std::vector<int> percent_steps(int stats) {
  std::vector<int> v;
  for (int p = stats; p < 100; p += stats) v.push_back(p);
  v.push_back(100);
  return v;
}

}  // namespace

bool Session::nap(double seconds) {
  auto until = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < until) {
    if (interrupted()) return false;
    auto left = std::chrono::duration<double>(until - Clock::now()).count();
    std::this_thread::sleep_for(std::chrono::duration<double>(std::min(left, 0.05)));
  }
  return !interrupted();
}

void Session::commit_pending() {
  if (!pending_) return;
  PendingBackup& p = *pending_;
  bool ok = pwrite_all(p.fd, p.trailer.data(), p.trailer.size(), p.trailer_offset);
  ::close(p.fd);
  if (ok && !p.temp_path.empty()) ok = ::rename(p.temp_path.c_str(), p.local_path.c_str()) == 0;
  srv_.files().release(p.local_path);
  srv_.log().write(id_, "backup-commit", ok ? "ok" : "error", p.windows_path);
  pending_.reset();
}

void Session::rollback_pending(const char* why) {
  if (!pending_) return;
  rollback_backup(*pending_, why);
  pending_.reset();
}

void Session::rollback_backup(PendingBackup& p, const char* why) {
  if (!p.temp_path.empty()) {
    ::unlink(p.temp_path.c_str());
  } else if (p.created) {
    ::unlink(p.local_path.c_str());
  } else if (::ftruncate(p.fd, off_t(p.original_size)) != 0) {
    // Without the trailer the set is not restorable either way.
  }
  ::close(p.fd);
  srv_.files().release(p.local_path);
  srv_.log().write(id_, "backup-rollback", why, p.windows_path);
}

Session::Outcome Session::backup_log(const Statement& st) {
  if (!srv_.storage().find(st.db)) {
    msg({911, 16, 1, "Database '" + st.db + "' does not exist. Make sure that the name is entered correctly."});
  } else {
    msg({4208, 16, 1, "The statement BACKUP LOG is not allowed while the recovery model is SIMPLE. Use BACKUP "
                      "DATABASE or change the recovery model using ALTER DATABASE."});
  }
  msg({3013, 16, 1, "BACKUP LOG is terminating abnormally."});
  end_result(0);
  return Outcome::Failed;
}

// Everything a running backup or restore needs to report and to obey faults.
namespace {
struct Progress {
  std::vector<int> steps;
  size_t next = 0;
  uint64_t total_bytes = 0;
  uint64_t target(size_t i) const {
    uint64_t t = total_bytes * uint64_t(steps[i]) / 100;
    t = (t + kBlockSize - 1) / kBlockSize * kBlockSize;
    return std::min(t, total_bytes);
  }
};
}  // namespace

Session::Outcome Session::backup(const Statement& st) {
  const char* kAbort = "BACKUP DATABASE is terminating abnormally.";
  auto fail = [&](std::vector<SqlMessage> msgs) {
    for (auto& m : msgs) msg(m);
    msg({3013, 16, 1, kAbort});
    end_result(0);
    return Outcome::Failed;
  };
  commit_pending();  // an earlier backup of the same batch stands
  auto db = srv_.storage().find(st.db);
  if (!db) return fail({{911, 16, 1, "Database '" + st.db + "' does not exist. Make sure that the name is entered correctly."}});
  auto cannot_open = [&](const std::string& os) {
    return fail({{3201, 16, 1, "Cannot open backup device '" + st.disk + "'. Operating system error " + os + "."}});
  };
  auto local = srv_.config().drives.to_local(st.disk);
  if (!local) return cannot_open(os_error_text(ENOENT, false));
  if (faults_.is_unwritable(st.disk)) return cannot_open(os_error_text(EACCES, false));
  if (!is_dir(parent_of(*local))) return cannot_open(os_error_text(ENOENT, false));
  if (is_dir(*local)) return cannot_open(os_error_text(EISDIR, false));
  if (!srv_.files().claim(*local, 3.0, [&] { return interrupted(); })) {
    if (attention_ || peer_gone_) return attention_ ? Outcome::Cancelled : Outcome::Dropped;
    return cannot_open(os_error_text(EBUSY, false));
  }

  // From here on the file is ours; every way out releases it.
  auto pb = std::make_unique<PendingBackup>();
  // Declared before the lambdas that wait for it; destroyed (joined) before pb.
  std::unique_ptr<RingWriter> writer;

  pb->local_path = *local;
  pb->windows_path = st.disk;
  struct stat sst;
  bool existed = ::stat(local->c_str(), &sst) == 0 && sst.st_size > 0;
  int file_number = 1;
  uint64_t at = 0;
  if (st.init || !existed) {
    if (st.init && existed) pb->temp_path = *local + ".standin-" + std::to_string(id_) + ".tmp";
    const std::string& path = pb->temp_path.empty() ? *local : pb->temp_path;
    pb->created = pb->temp_path.empty() && ::stat(local->c_str(), &sst) != 0;
    pb->fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  } else {
    pb->fd = ::open(local->c_str(), O_RDWR | O_CLOEXEC);
  }
  if (pb->fd < 0) {
    int e = errno;
    srv_.files().release(*local);
    return cannot_open(os_error_text(e, false));
  }
  if (existed && !st.init) {
    MediaScan scan = scan_media(pb->fd);
    if (scan.result != MediaScan::Ok) {
      ::close(pb->fd);
      srv_.files().release(*local);
      return fail({{3241, 16, 0, "The media family on device '" + st.disk +
                                     "' is incorrectly formed. SQL Server cannot process this media family."}});
    }
    at = scan.good_end;
    file_number = 0;
    for (const auto& s : scan.sets) file_number += s.complete ? 1 : 0;
    ++file_number;
    // An unfinished set left by a crash is cut off before appending.
    if (::ftruncate(pb->fd, off_t(at)) != 0) {}
  }
  pb->original_size = at;

  auto release_file = [&](bool) {
    if (writer) writer->drain();
    if (pb) rollback_backup(*pb, "failed");
    pb.reset();
  };
  if (srv_.storage().begin_backup(db->dbid) != Storage::Claim::Ok) {
    release_file(false);
    return fail({{927, 14, 2, "Database '" + db->name + "' cannot be opened. It is in the middle of a restore."}});
  }
  struct EndBackup {
    Storage& s; int id;
    ~EndBackup() { s.end_backup(id); }
  } end_backup_guard{srv_.storage(), db->dbid};

  int dfd = ::open(db->path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat dst;
  if (dfd < 0 || fstat(dfd, &dst) != 0) {
    int e = errno;
    if (dfd >= 0) ::close(dfd);
    release_file(false);
    return fail({{3203, 16, 1, "Read on \"" + db->path + "\" failed: " + os_error_text(e, true)}});
  }
  struct CloseFd { int fd; ~CloseFd() { ::close(fd); } } close_db{dfd};
  uint64_t size = uint64_t(dst.st_size);
  posix_fadvise(dfd, 0, 0, POSIX_FADV_SEQUENTIAL);

  SetHeader h;
  h.data_size = size;
  h.created_ms = now_ms();
  h.db_name = db->name;
  std::string header = encode_header(h, at);
  const std::string& out_name = st.disk;
  auto write_failed = [&](int e) {
    release_file(false);
    return fail({{3202, 16, 1, "Write on \"" + out_name + "\" failed: " + os_error_text(e, false)}});
  };
  if (!pwrite_all(pb->fd, header.data(), header.size(), at)) return write_failed(errno);
  uint64_t data_at = at + header.size();
  writer = std::make_unique<RingWriter>(pb->fd, kWriteSlot);

  const std::string& dbn = db->name;
  uint64_t rate = faults_.rate_for(dbn);
  auto pauses = faults_.at(faults_.pauses, dbn), drops = faults_.at(faults_.drops, dbn),
       errs = faults_.at(faults_.errors, dbn), restarts = faults_.at(faults_.restarts, dbn);
  std::optional<int> full_at = faults_.disk_full_at(st.disk);

  // Runs the faults due at `percent`; returns false when the backup must stop
  // (the outcome is then in `stopped`).
  Outcome stopped = Outcome::Failed;
  auto faults_at = [&](int percent, int prev) -> bool {
    auto due = [&](int p) { return p <= percent && (p > prev || (prev < 0 && p <= 0)); };
    for (const auto& d : drops)
      if (due(d.percent)) { dropped_ = true; stopped = Outcome::Dropped; return false; }
    for (const auto& r : restarts)
      if (due(r.percent)) { srv_.request_restart(r.seconds); stopped = Outcome::Dropped; return false; }
    for (const auto& e : errs)
      if (due(e.percent)) {
        release_file(false);
        fail({{3203, 16, 1, "Read on \"" + db->path + "\" failed: " + os_error_text(EIO, true)}});
        stopped = Outcome::Failed;
        return false;
      }
    if (full_at && due(*full_at)) {
      write_failed(ENOSPC);
      stopped = Outcome::Failed;
      return false;
    }
    for (const auto& p : pauses)
      if (due(p.percent) && !nap(p.seconds)) { stopped = attention_ ? Outcome::Cancelled : Outcome::Dropped; return false; }
    return true;
  };
  auto give_up = [&](Outcome o) {
    if (writer) writer->drain();
    if (pb) rollback_backup(*pb, o == Outcome::Failed ? "failed" : o == Outcome::Cancelled ? "cancelled" : "dropped");
    pb.reset();
    return o;
  };

  if (!faults_at(0, -1)) return give_up(stopped);

  Progress prog;
  prog.steps = percent_steps(st.stats);
  prog.total_bytes = size;
  std::vector<uint64_t> hashes;
  hashes.reserve(block_count(size));
  size_t chunk = kWriteSlot;
  if (rate > 0) chunk = size_t(std::clamp<uint64_t>(rate / 8 / kBlockSize * kBlockSize, kBlockSize, kWriteSlot));
  auto started = Clock::now();
  uint64_t pos = 0;
  int last_percent = 0;
  while (prog.next < prog.steps.size()) {
    uint64_t target = prog.target(prog.next);
    while (pos < target) {
      size_t n = size_t(std::min<uint64_t>(chunk, target - pos));
      // Read and hash here while the writer thread writes earlier buffers.
      char* b = writer->acquire();
      if (!pread_all(dfd, b, n, pos)) {
        int e = errno;
        release_file(false);
        return fail({{3203, 16, 1, "Read on \"" + db->path + "\" failed: " + os_error_text(e, true)}});
      }
      for (size_t off = 0; off < n; off += kBlockSize)
        hashes.push_back(hash_block(b + off, std::min<size_t>(kBlockSize, n - off)));
      writer->submit(data_at + pos, n);
      if (writer->failed()) return write_failed(writer->error());
      pos += n;
      if (rate > 0) {
        double due = double(pos) / double(rate);
        double spent = std::chrono::duration<double>(Clock::now() - started).count();
        if (due > spent && !nap(due - spent)) return give_up(attention_ ? Outcome::Cancelled : Outcome::Dropped);
      }
      if (interrupted()) return give_up(attention_ ? Outcome::Cancelled : Outcome::Dropped);
    }
    if (!writer->drain()) return write_failed(writer->error());
    int p = prog.steps[prog.next++];
    msg({3211, 10, 1, fmt("%d percent processed.", p)});
    end_result(kDoneMore);
    flush(false);
    if (!faults_at(p, last_percent)) return give_up(stopped);
    last_percent = p;
    if (interrupted()) return give_up(attention_ ? Outcome::Cancelled : Outcome::Dropped);
  }

  pb->trailer = encode_trailer(hashes);
  pb->trailer_offset = data_at + size;
  double secs = std::max(0.001, std::chrono::duration<double>(Clock::now() - started).count());
  uint64_t pages = (size + kPageSize - 1) / kPageSize;
  msg({4035, 10, 1, fmt("Processed %llu pages for database '%s', file '%s' on file %d.", (unsigned long long)pages,
                        dbn.c_str(), dbn.c_str(), file_number)});
  end_result(kDoneMore);
  flush(false);
  msg({4035, 10, 1, fmt("Processed %llu pages for database '%s', file '%s_log' on file %d.",
                        (unsigned long long)kLogPages, dbn.c_str(), dbn.c_str(), file_number)});
  end_result(kDoneMore);
  flush(false);
  if (interrupted()) return give_up(attention_ ? Outcome::Cancelled : Outcome::Dropped);
  uint64_t all = pages + kLogPages;
  msg({3014, 10, 1, fmt("BACKUP DATABASE successfully processed %llu pages in %.3f seconds (%.3f MB/sec).",
                        (unsigned long long)all, secs, double(all) * kPageSize / 1048576.0 / secs)});
  end_result(0);
  // The set gets its trailer once the client has taken the last result.
  pb->since = Clock::now();
  pending_ = std::move(pb);
  return Outcome::Ok;
}

// RESTORE DATABASE and RESTORE VERIFYONLY share the reading of the set.
Session::Outcome Session::restore(const Statement& st) {
  bool verify_only = st.kind == Statement::RestoreVerify;
  const char* kAbort = verify_only ? "VERIFY DATABASE is terminating abnormally."
                                   : "RESTORE DATABASE is terminating abnormally.";
  auto fail = [&](std::vector<SqlMessage> msgs) {
    for (auto& m : msgs) msg(m);
    msg({3013, 16, 1, kAbort});
    end_result(0);
    return Outcome::Failed;
  };
  auto cannot_open = [&](const std::string& os) {
    return fail({{3201, 16, 2, "Cannot open backup device '" + st.disk + "'. Operating system error " + os + "."}});
  };
  auto local = srv_.config().drives.to_local(st.disk);
  if (!local) return cannot_open(os_error_text(ENOENT, false));
  if (!is_dir(parent_of(*local))) return cannot_open(os_error_text(ENOENT, false));
  if (is_dir(*local)) return cannot_open(os_error_text(EISDIR, true));
  // A backup of this file that is still settling decides first.
  if (!srv_.files().claim(*local, srv_.config().commit_grace_seconds + 3.0, [&] { return interrupted(); })) {
    if (attention_ || peer_gone_) return attention_ ? Outcome::Cancelled : Outcome::Dropped;
    return cannot_open(os_error_text(EBUSY, true));
  }
  struct Release {
    FileClaims& f; std::string p;
    ~Release() { f.release(p); }
  } release{srv_.files(), *local};
  int bfd = ::open(local->c_str(), O_RDONLY | O_CLOEXEC);
  if (bfd < 0) return cannot_open(os_error_text(errno, true));
  struct CloseFd { int fd; ~CloseFd() { ::close(fd); } } close_b{bfd};

  std::string media_error = "The media family on device '" + st.disk +
                            "' is incorrectly formed. SQL Server cannot process this media family.";
  MediaScan scan = scan_media(bfd);
  if (scan.result == MediaScan::IoError)
    return fail({{3203, 16, 1, "Read on \"" + st.disk + "\" failed: " + os_error_text(scan.os_error, true)}});
  if (scan.result == MediaScan::NotMedia || scan.sets.empty()) return fail({{3241, 16, 0, media_error}});
  if (st.file < 1 || size_t(st.file) > scan.sets.size())
    return fail({{3246, 16, 1, "The media family on device '" + st.disk + "' does not contain backup set " +
                                   std::to_string(st.file) + "."}});
  const SetInfo& set = scan.sets[size_t(st.file) - 1];
  std::string target = verify_only ? set.header.db_name : st.db;
  uint64_t size = set.header.data_size;
  struct stat bst;
  fstat(bfd, &bst);
  auto damaged_at = [&](uint64_t byte) {
    return SqlMessage{3183, 16, 2, fmt("RESTORE detected an error on page (1:%llu) in database \"%s\" as read from the backup set.",
                                       (unsigned long long)(byte / kPageSize), target.c_str())};
  };
  if (!set.complete) {
    uint64_t have = uint64_t(bst.st_size) > set.data_offset ? uint64_t(bst.st_size) - set.data_offset : 0;
    return fail({damaged_at(std::min(have, size))});
  }

  bool claimed = false;
  std::string temp;
  int tfd = -1;
  if (!verify_only) {
    if (!Storage::valid_name(target))
      return fail({{3234, 16, 1, "Logical file '" + target + "' is not part of database '" + target +
                                     "'. Use RESTORE FILELISTONLY to list the logical file names."}});
    auto existing = srv_.storage().find(target);
    if (existing && !st.replace && fold_name(existing->name) != fold_name(set.header.db_name))
      return fail({{3154, 16, 4, "The backup set holds a backup of a database other than the existing '" +
                                     existing->name + "' database."}});
    if (existing) target = existing->name;
    switch (srv_.storage().begin_restore(target, cur_dbid_)) {
      case Storage::Claim::Ok: break;
      case Storage::Claim::InUseBySelf:
        return fail({{3102, 16, 1, "RESTORE cannot process database '" + target +
                                       "' because it is in use by this session. It is recommended that the master "
                                       "database be used when performing this operation."}});
      default:
        return fail({{3101, 16, 1, "Exclusive access could not be obtained because the database is in use."}});
    }
    claimed = true;
    temp = srv_.storage().temp_path(std::to_string(id_));
    tfd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (tfd < 0) {
      srv_.storage().abort_restore(target);
      return fail({{3201, 16, 1, "Cannot open backup device '" + temp + "'. Operating system error " +
                                     os_error_text(errno, false) + "."}});
    }
  }
  auto cleanup = [&] {
    if (tfd >= 0) ::close(tfd);
    tfd = -1;
    if (!temp.empty()) ::unlink(temp.c_str());
    if (claimed) srv_.storage().abort_restore(target);
    claimed = false;
  };
  auto stop = [&](Outcome o) { cleanup(); return o; };
  auto stop_fail = [&](std::vector<SqlMessage> m) { cleanup(); return fail(std::move(m)); };

  uint64_t rate = verify_only ? 0 : faults_.rate_for(target);
  auto pauses = faults_.at(faults_.pauses, target), drops = faults_.at(faults_.drops, target),
       errs = faults_.at(faults_.errors, target), restarts = faults_.at(faults_.restarts, target);
  if (verify_only) pauses.clear(), drops.clear(), errs.clear(), restarts.clear();
  Outcome stopped = Outcome::Failed;
  auto faults_at = [&](int percent, int prev) -> bool {
    auto due = [&](int p) { return p <= percent && (p > prev || (prev < 0 && p <= 0)); };
    for (const auto& d : drops)
      if (due(d.percent)) { dropped_ = true; stopped = Outcome::Dropped; return false; }
    for (const auto& r : restarts)
      if (due(r.percent)) { srv_.request_restart(r.seconds); stopped = Outcome::Dropped; return false; }
    for (const auto& e : errs)
      if (due(e.percent)) {
        cleanup();
        fail({{3203, 16, 1, "Read on \"" + st.disk + "\" failed: " + os_error_text(EIO, true)}});
        stopped = Outcome::Failed;
        return false;
      }
    for (const auto& p : pauses)
      if (due(p.percent) && !nap(p.seconds)) { stopped = attention_ ? Outcome::Cancelled : Outcome::Dropped; return false; }
    return true;
  };
  if (!faults_at(0, -1)) return stopped == Outcome::Failed ? stopped : stop(stopped);

  Progress prog;
  prog.steps = percent_steps(st.stats);
  prog.total_bytes = size;
  std::vector<char> buf(kChunk);
  size_t chunk = kChunk;
  if (rate > 0) chunk = size_t(std::clamp<uint64_t>(rate / 8 / kBlockSize * kBlockSize, kBlockSize, kChunk));
  auto started = Clock::now();
  uint64_t pos = 0;
  int last_percent = 0;
  while (prog.next < prog.steps.size()) {
    uint64_t target_pos = prog.target(prog.next);
    while (pos < target_pos) {
      size_t n = size_t(std::min<uint64_t>(chunk, target_pos - pos));
      if (!pread_all(bfd, buf.data(), n, set.data_offset + pos))
        return stop_fail({{3203, 16, 1, "Read on \"" + st.disk + "\" failed: " + os_error_text(errno, true)}});
      for (size_t off = 0; off < n; off += kBlockSize) {
        size_t len = std::min<size_t>(kBlockSize, n - off);
        if (hash_block(buf.data() + off, len) != set.hashes[(pos + off) / kBlockSize])
          return stop_fail({damaged_at(pos + off)});
      }
      if (tfd >= 0 && !pwrite_all(tfd, buf.data(), n, pos))
        return stop_fail({{3203, 16, 1, "Write on \"" + temp + "\" failed: " + os_error_text(errno, false)}});
      pos += n;
      if (rate > 0) {
        double due = double(pos) / double(rate);
        double spent = std::chrono::duration<double>(Clock::now() - started).count();
        if (due > spent && !nap(due - spent)) return stop(attention_ ? Outcome::Cancelled : Outcome::Dropped);
      }
      if (interrupted()) return stop(attention_ ? Outcome::Cancelled : Outcome::Dropped);
    }
    int p = prog.steps[prog.next++];
    if (!verify_only) {
      msg({3211, 10, 1, fmt("%d percent processed.", p)});
      end_result(kDoneMore);
      flush(false);
    }
    if (!faults_at(p, last_percent)) return stopped == Outcome::Failed ? stopped : stop(stopped);
    last_percent = p;
    if (interrupted()) return stop(attention_ ? Outcome::Cancelled : Outcome::Dropped);
  }
  if (verify_only) {
    msg({3262, 10, 1, fmt("The backup set on file %d is valid.", st.file)});
    end_result(0);
    return Outcome::Ok;
  }
  if (::fsync(tfd) != 0 || ::close(tfd) != 0) {
    tfd = -1;
    return stop_fail({{3203, 16, 1, "Write on \"" + temp + "\" failed: " + os_error_text(errno, false)}});
  }
  tfd = -1;
  std::string err;
  claimed = false;
  if (!srv_.storage().finish_restore(target, temp, &err)) {
    temp.clear();
    return fail({{3203, 16, 1, "Write on \"" + target + "\" failed: " + os_error_text(EIO, false)}});
  }
  temp.clear();
  double secs = std::max(0.001, std::chrono::duration<double>(Clock::now() - started).count());
  uint64_t pages = (size + kPageSize - 1) / kPageSize;
  msg({4035, 10, 1, fmt("Processed %llu pages for database '%s', file '%s' on file %d.", (unsigned long long)pages,
                        target.c_str(), target.c_str(), st.file)});
  end_result(kDoneMore);
  flush(false);
  msg({4035, 10, 1, fmt("Processed %llu pages for database '%s', file '%s_log' on file %d.",
                        (unsigned long long)kLogPages, target.c_str(), target.c_str(), st.file)});
  end_result(kDoneMore);
  flush(false);
  uint64_t all = pages + kLogPages;
  msg({3014, 10, 1, fmt("RESTORE DATABASE successfully processed %llu pages in %.3f seconds (%.3f MB/sec).",
                        (unsigned long long)all, secs, double(all) * kPageSize / 1048576.0 / secs)});
  end_result(0);
  return Outcome::Ok;
}

Session::Outcome Session::verify(const Statement& st) { return restore(st); }

}  // namespace standin
