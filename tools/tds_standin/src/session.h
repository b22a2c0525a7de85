// One client connection: login, requests and their replies. The socket is
// the Connection's; backups and restores run as jobs (jobs.h) that reach
// the client through this class's JobReply side.
#pragma once
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "connection.h"
#include "faults.h"
#include "jobs.h"
#include "rpc.h"
#include "sql.h"
#include "tokens.h"

namespace standin {

class Server;

class Session : private JobReply {
 public:
  Session(Server& srv, int fd, int id);
  ~Session() override;
  void run();

 private:
  // What an RPC procedure leaves for the end of its reply and the log.
  struct RpcResult {
    Outcome outcome = Outcome::Ok;
    std::string logged;  // UCS-2 of the statement text, when there is one
    bool returns_handle = false;
    int32_t handle = 0;
  };

  // --- requests (session.cpp)
  bool next_message(Message& out);
  bool login();
  void handle_batch(const Message& m);
  void handle_rpc(const Message& m);
  void handle_attention();
  void handle_transaction();
  // Ends a request that was interrupted: its reply ends with a DONE, and the
  // acknowledgement of the attention follows as a message of its own.
  void finish_cancelled();
  std::string outcome_text(Outcome o) const;
  bool stopping() const;
  void commit_pending();
  void rollback_pending(const char* why);

  // --- one function per RPC procedure (procedures.cpp)
  void proc_prepare(const RpcCall& call, bool execute, RpcResult& res);  // sp_prepare, sp_prepexec
  void proc_execute(const RpcCall& call, RpcResult& res);
  void proc_unprepare(const RpcCall& call, RpcResult& res);
  void proc_executesql(const RpcCall& call, RpcResult& res);

  // --- statements (statements.cpp)
  Outcome run_text(const std::string& utf8, bool in_rpc);
  Outcome exec(const Statement& st);
  Outcome exec_use(const Statement& st);
  Outcome exec_select(const Statement& st);
  Outcome exec_job(const Statement& st);

  // --- the reply
  void msg(const SqlMessage& m);
  void close_result(uint16_t status, uint16_t cur_cmd = 0, uint64_t count = 0);
  void send(bool eom);

  // JobReply
  void message(const SqlMessage& m) override { msg(m); }
  void end_result(bool more) override { close_result(uint16_t(more ? kDoneMore : kDoneFinal)); }
  void flush() override { send(false); }
  Outcome interrupted() override;
  void drop() override { dropped_ = true; }

  Server& srv_;
  int id_;
  uint64_t generation_;
  uint16_t spid_;
  Connection conn_;
  TokenWriter out_;
  uint32_t tds_version_ = kTds74;
  bool dropped_ = false;

  std::string user_;
  int cur_dbid_ = 0;
  std::string cur_db_;
  std::map<int32_t, std::string> prepared_;
  int32_t next_handle_ = 1;

  // per request
  bool in_rpc_ = false;
  bool last_statement_ = true;
  bool result_error_ = false;
  bool metadata_only_ = false;  // sp_prepare: describe the result, send no rows
  bool job_results_ = false;    // a backup or restore is producing results
  std::vector<int32_t> errors_;
  Faults faults_;

  std::unique_ptr<PendingBackup> pending_;
  // A connection that does not finish its login in time is closed.
  std::chrono::steady_clock::time_point login_deadline_{};
};

}  // namespace standin
