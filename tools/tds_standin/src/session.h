// One client connection: login, requests, replies, and the backup and
// restore jobs it runs.
#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "faults.h"
#include "packet.h"
#include "rpc.h"
#include "sql.h"
#include "tokens.h"

namespace standin {

class Server;

// A backup whose last result has gone out but whose client has not yet
// shown that it took it. Until then the set has no trailer.
struct PendingBackup {
  int fd = -1;
  std::string local_path;  // the backup file
  std::string temp_path;   // WITH INIT: written aside, renamed on commit
  uint64_t original_size = 0;
  bool created = false;
  uint64_t trailer_offset = 0;
  std::string trailer;
  std::string windows_path;
  std::chrono::steady_clock::time_point since;
};

class Session {
 public:
  Session(Server& srv, int fd, int id);
  ~Session();
  void run();

 private:
  enum class Outcome { Ok, Failed, Cancelled, Dropped };

  // --- I/O
  bool pump(int timeout_ms);  // reads what is there; false when the peer is gone
  bool next_message(Message& out);
  bool interrupted();         // attention, peer gone, stop or restart
  bool send_raw(const std::string& bytes);
  void flush(bool final);
  void close_now();

  // --- login
  bool login();

  // --- requests
  void handle_batch(const Message& m);
  void handle_rpc(const Message& m);
  void handle_attention();
  Outcome run_text(const std::string& utf8, bool in_rpc);
  Outcome exec(const Statement& st);
  void msg(const SqlMessage& m);
  void end_result(uint16_t status, uint16_t cur_cmd = 0, uint64_t count = 0);
  void finish_cancelled();
  std::string outcome_text(Outcome o) const;

  Outcome exec_use(const Statement& st);
  Outcome exec_select(const Statement& st);

  // --- jobs (jobs.cpp)
  Outcome backup(const Statement& st);
  Outcome restore(const Statement& st);
  Outcome verify(const Statement& st);
  Outcome backup_log(const Statement& st);
  // Sleeps in small steps; false when interrupted.
  bool nap(double seconds);
  void commit_pending();
  void rollback_pending(const char* why);
  void rollback_backup(PendingBackup& p, const char* why);

  Server& srv_;
  int fd_;
  int id_;
  uint64_t generation_;
  uint16_t spid_;
  PacketAssembler in_;
  std::deque<Message> queued_;
  TokenWriter out_;
  uint8_t packet_id_ = 1;
  size_t packet_size_ = 4096;
  bool tds72_ = true;
  bool peer_gone_ = false, peer_reset_ = false, attention_ = false, dropped_ = false;

  std::string user_;
  int cur_dbid_ = 0;
  std::string cur_db_;
  std::map<int32_t, std::string> prepared_;
  int32_t next_handle_ = 1;

  // per request
  bool in_rpc_ = false;
  bool last_statement_ = true;
  bool result_error_ = false;
  bool metadata_only_ = false;
  bool job_results_ = false;  // a backup or restore is producing results  // sp_prepare: describe the result, send no rows
  std::vector<int32_t> errors_;
  Faults faults_;

  std::unique_ptr<PendingBackup> pending_;
  // A connection that does not finish its login in time is closed.
  std::chrono::steady_clock::time_point login_deadline_{};
};

}  // namespace standin
