/*
 * Makes writing a backup set undoable. An open_* call prepares fd_ and records in undo_ how the
 * file can be put back. append_at then narrows an existing file to where the set begins, and the
 * caller writes the set through fd(). commit() keeps the result and rollback() or the destructor
 * undoes it. finished_ lets only the first of these act, and that one releases the file's claim
 * and writes one log line.
 */
#include "pending_backup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "file_io.h"
#include "server.h"

namespace standin {

namespace {

int open_file(const std::string& path, int flags, UniqueFd& out) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  out.reset(fd);
  return 0;
}

// A file that is already gone counts as removed.
int remove_file(const std::string& path) { return ::unlink(path.c_str()) == 0 || errno == ENOENT ? 0 : errno; }

}  // namespace

PendingBackup::PendingBackup(Server& srv, int conn_id, std::string local, std::string windows)
    : local_path_(std::move(local)), windows_path_(std::move(windows)), srv_(srv), conn_id_(conn_id) {}

PendingBackup::~PendingBackup() {
  if (!finished_) rollback("abandoned");
}

int PendingBackup::open_new() {
  struct stat st;
  // Checked before the open, since O_CREAT|O_TRUNC leaves no trace of whether the file was there.
  // On rollback an existing file is kept but cut back to empty, while a new one is removed.
  bool existed = ::stat(local_path_.c_str(), &st) == 0;
  if (int e = open_file(local_path_, O_RDWR | O_CREAT | O_TRUNC, fd_)) return e;
  undo_ = existed ? Undo::CutBack : Undo::RemoveFile;
  cut_at_ = 0;
  return 0;
}

int PendingBackup::open_aside() {
  aside_path_ = local_path_ + ".standin-" + std::to_string(conn_id_) + ".tmp";
  if (int e = open_file(aside_path_, O_RDWR | O_CREAT | O_TRUNC, fd_)) return e;
  undo_ = Undo::RemoveAside;
  return 0;
}

// undo_ stays Nothing here, because until append_at cuts the file a rollback has nothing to undo.
int PendingBackup::open_existing() { return open_file(local_path_, O_RDWR, fd_); }

int PendingBackup::append_at(uint64_t at) {
  struct stat st;
  if (::fstat(fd_.get(), &st) != 0) return errno;
  uint64_t size = uint64_t(st.st_size);
  // Example: a 1000-byte file with the set at 600 has its last 400 bytes copied to the .tail file,
  // then is cut to 600. undo cuts back to 600 and writes those 400 bytes again at 600.
  if (size > at) {
    tail_path_ = local_path_ + ".standin-" + std::to_string(conn_id_) + ".tail";
    int e = open_file(tail_path_, O_RDWR | O_CREAT | O_TRUNC, tail_fd_);
    if (e == 0 && !copy_range(fd_.get(), at, tail_fd_.get(), 0, size - at)) e = errno;
    if (e != 0) {
      tail_fd_.reset();
      remove_file(tail_path_);
      tail_path_.clear();
      return e;
    }
    tail_size_ = size - at;
  }
  if (::ftruncate(fd_.get(), off_t(at)) != 0) {
    int e = errno;
    drop_kept_tail();  // the file is as it was; only the copy goes
    return e;
  }
  // Only after the cut succeeded is there anything for a rollback to restore.
  undo_ = Undo::CutBack;
  cut_at_ = at;
  return 0;
}

// Removes the copy of the bytes that followed the start of the set.
int PendingBackup::drop_kept_tail() {
  tail_fd_.reset();
  int e = tail_path_.empty() ? 0 : remove_file(tail_path_);
  tail_path_.clear();
  tail_size_ = 0;
  return e;
}

int PendingBackup::undo() {
  switch (undo_) {
    case Undo::Nothing:
      return 0;
    case Undo::RemoveFile:
      fd_.reset();
      return remove_file(local_path_);
    case Undo::RemoveAside:
      fd_.reset();
      return remove_file(aside_path_);
    case Undo::CutBack:
      break;
  }
  // commit() closes fd_ before it may call undo(), so the file is opened again here.
  if (!fd_)
    if (int e = open_file(local_path_, O_RDWR, fd_)) return e;
  if (::ftruncate(fd_.get(), off_t(cut_at_)) != 0) return errno;
  if (tail_size_ > 0 && !copy_range(tail_fd_.get(), 0, fd_.get(), cut_at_, tail_size_)) return errno;
  return drop_kept_tail();
}

void PendingBackup::commit() {
  if (finished_) return;
  // Set first, so the destructor and any later rollback leave the outcome alone.
  finished_ = true;
  bool ok = pwrite_all(fd_.get(), trailer.data(), trailer.size(), trailer_offset);
  // A failed close counts as a failure too.
  ok = fd_.reset() == 0 && ok;
  // The aside file replaces the original only when both the trailer write and the close succeeded.
  if (ok && undo_ == Undo::RemoveAside) ok = ::rename(aside_path_.c_str(), local_path_.c_str()) == 0;
  if (ok) {
    drop_kept_tail();
  } else {
    undo();  // a set without its trailer is not restorable: the file goes back
    fd_.reset();
  }
  release_and_log("backup-commit", ok ? "ok" : "error");
}

int PendingBackup::rollback(const std::string& why) {
  if (finished_) return 0;
  finished_ = true;
  int e = undo();
  fd_.reset();
  release_and_log("backup-rollback", e == 0 ? why : why + "; not undone: " + std::strerror(e));
  return e;
}

void PendingBackup::release_and_log(const char* kind, const std::string& outcome) {
  srv_.files().release(local_path_);
  srv_.log().write(conn_id_, kind, outcome, windows_path_);
}

}  // namespace standin
