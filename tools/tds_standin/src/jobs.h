// BACKUP DATABASE, RESTORE DATABASE and RESTORE VERIFYONLY as jobs: the file
// work, the messages SQL Server sends while it goes on, and the faults tests
// ask for. A job talks to its connection only through JobReply.
#pragma once
#include <memory>

#include "faults.h"
#include "pending_backup.h"
#include "sql.h"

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
