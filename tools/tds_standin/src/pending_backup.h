// A backup set being written, and then waiting for its client to show that it
// took the last result. Until commit() the set has no trailer; a set that is
// rolled back (or destroyed without commit()) leaves the file as it was.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>

#include "unique_fd.h"

namespace standin {

class Server;

class PendingBackup {
 public:
  PendingBackup(Server& srv, int conn_id, std::string local_path, std::string windows_path);
  ~PendingBackup();
  PendingBackup(const PendingBackup&) = delete;
  PendingBackup& operator=(const PendingBackup&) = delete;

  // Where the set is written; each returns 0 or the errno of the failure.
  // A new file, or one that is empty.
  int open_new();
  // WITH INIT over an existing file: written aside, put in place on commit.
  int open_aside();
  // An existing file to append to; nothing of it is changed yet.
  int open_existing();
  // Appending: the set starts at `at`. What the file holds from there on (an
  // unfinished set, junk) is copied aside and cut off; a rollback puts it
  // back, a commit drops the copy.
  int append_at(uint64_t at);

  int fd() const { return fd_.get(); }

  // Writes the trailer and puts a WITH INIT file in place; when that fails the
  // file is put back as it was. Logs the outcome.
  void commit();
  // Puts the file back as it was; logs why. 0, or the errno of a step that
  // failed (the file may then differ; bytes that were kept aside stay in
  // their file).
  int rollback(const std::string& why);

  uint64_t trailer_offset = 0;
  std::string trailer;
  std::chrono::steady_clock::time_point since;

 private:
  // What rollback() must do.
  enum class Undo { Nothing, RemoveFile, RemoveAside, CutBack };
  int undo();
  int drop_kept_tail();
  void release_and_log(const char* kind, const std::string& outcome);

  const std::string local_path_;  // the backup file; also the key of its claim
  const std::string windows_path_;
  Server& srv_;
  int conn_id_;
  UniqueFd fd_;
  Undo undo_ = Undo::Nothing;
  std::string aside_path_;  // WITH INIT over an existing file
  uint64_t cut_at_ = 0;     // CutBack: the file's length before the set
  std::string tail_path_;   // CutBack: the bytes that followed cut_at_, if any
  UniqueFd tail_fd_;
  uint64_t tail_size_ = 0;
  bool finished_ = false;
};

}  // namespace standin
