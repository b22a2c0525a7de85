// BACKUP DATABASE, RESTORE DATABASE and RESTORE VERIFYONLY as jobs: the file
// work, the messages SQL Server sends while it goes on, and the faults tests
// ask for. A job talks to its connection only through JobReply.
#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "faults.h"
#include "sql.h"
#include "unique_fd.h"

namespace standin {

class Server;

enum class Outcome { Ok, Failed, Cancelled, Dropped };

class JobReply {
 public:
  virtual ~JobReply() = default;
  // An INFO (class <= 10) or ERROR message of the current result.
  virtual void message(const SqlMessage& m) = 0;
  // Ends the current result with a DONE; more: another one follows.
  virtual void end_result(bool more) = 0;
  // Sends what has been written so far, without ending the reply.
  virtual void flush() = 0;
  // Ok while the job may go on; Cancelled after an attention; Dropped when
  // the connection went away or the server stops or restarts.
  virtual Outcome interrupted() = 0;
  // The `drop` fault: the connection is closed once the job has given up.
  virtual void drop() = 0;
};

// A backup whose last result has gone out but whose client has not yet
// shown that it took it. Until then the set has no trailer. Destroyed
// without commit(), it is rolled back.
class PendingBackup {
 public:
  PendingBackup(Server& srv, int conn_id, std::string local_path, std::string windows_path);
  ~PendingBackup();
  PendingBackup(const PendingBackup&) = delete;
  PendingBackup& operator=(const PendingBackup&) = delete;

  // Writes the trailer (and puts a WITH INIT file in place); logs the outcome.
  void commit();
  // Removes the set again: the new file, or the file cut back to its old size.
  void rollback(const std::string& why);

  UniqueFd fd;
  const std::string local_path;  // the backup file; also the key of its claim
  const std::string windows_path;
  std::string temp_path;  // WITH INIT over an existing file: written aside, renamed on commit
  uint64_t original_size = 0;
  bool created = false;
  uint64_t trailer_offset = 0;
  std::string trailer;
  std::chrono::steady_clock::time_point since;

 private:
  Server& srv_;
  int conn_id_;
  bool finished_ = false;
};

struct JobContext {
  Server& srv;
  int conn_id;
  const Faults& faults;
  int own_dbid;  // the connection's current database
  JobReply& reply;
};

// On success the set waits in `pending` for its client to take the last result.
Outcome run_backup(const Statement& st, JobContext& ctx, std::unique_ptr<PendingBackup>& pending);
Outcome run_backup_log(const Statement& st, JobContext& ctx);
// RESTORE DATABASE and RESTORE VERIFYONLY.
Outcome run_restore(const Statement& st, JobContext& ctx);

}  // namespace standin
