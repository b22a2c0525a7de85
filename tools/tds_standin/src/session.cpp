#include "session.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>

#include "login.h"
#include "server.h"
#include "text.h"

namespace standin {

namespace {
constexpr uint16_t kCmdSelect = 0xC1;
const char* kProductVersion =
    "Microsoft SQL Server 2022 (RTM) - 16.0.1000.6 (X64) \n\tOct  8 2022 05:58:25 \n\t"
    "Copyright (C) 2022 Microsoft Corporation\n\tExpress Edition (64-bit) on Linux (tds_standin)\n";
}  // namespace

Session::Session(Server& srv, int fd, int id)
    : srv_(srv), fd_(fd), id_(id), generation_(srv.generation()), spid_(uint16_t(50 + id % 30000)),
      in_(32768) {
  int one = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  setsockopt(fd_, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
  int idle = 5, intvl = 2, cnt = 3;
  setsockopt(fd_, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  setsockopt(fd_, IPPROTO_TCP, TCP_KEEPINTVL, &intvl, sizeof intvl);
  setsockopt(fd_, IPPROTO_TCP, TCP_KEEPCNT, &cnt, sizeof cnt);
}

Session::~Session() { close_now(); }

void Session::close_now() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// ---------------------------------------------------------------- I/O

bool Session::pump(int timeout_ms) {
  if (fd_ < 0 || peer_gone_) return false;
  pollfd p{fd_, POLLIN, 0};
  int r = poll(&p, 1, timeout_ms);
  if (r <= 0) return true;
  uint8_t buf[16384];
  ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
  if (n == 0) { peer_gone_ = true; return false; }
  if (n < 0) {
    if (errno == EAGAIN || errno == EINTR) return true;
    peer_gone_ = true;
    peer_reset_ = true;
    return false;
  }
  if (!in_.feed(buf, size_t(n))) {
    srv_.log().write(id_, "protocol", "closed", in_.error());
    peer_gone_ = true;
    peer_reset_ = true;  // nothing the client sends after garbage can be trusted
    return false;
  }
  while (in_.has_message()) {
    Message m = in_.pop();
    queued_.push_back(std::move(m));
  }
  return true;
}

bool Session::next_message(Message& out) {
  for (;;) {
    if (!queued_.empty()) {
      out = std::move(queued_.front());
      queued_.pop_front();
      return true;
    }
    if (srv_.stopping() || srv_.generation() != generation_) return false;
    if (login_deadline_ != std::chrono::steady_clock::time_point{} && std::chrono::steady_clock::now() > login_deadline_)
      return false;
    if (pending_ && std::chrono::steady_clock::now() - pending_->since >=
                        std::chrono::duration<double>(srv_.config().commit_grace_seconds))
      commit_pending();
    if (!pump(pending_ ? 50 : 200)) return !queued_.empty() ? next_message(out) : false;
  }
}

bool Session::interrupted() {
  if (attention_ || peer_gone_ || dropped_) return true;
  if (srv_.stopping() || srv_.generation() != generation_) return true;
  pump(0);
  for (auto it = queued_.begin(); it != queued_.end();) {
    if (it->type == kAttention) {
      attention_ = true;
      it = queued_.erase(it);
    } else {
      ++it;
    }
  }
  return attention_ || peer_gone_;
}

bool Session::send_raw(const std::string& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    if (fd_ < 0 || peer_gone_) return false;
    if (srv_.stopping() || srv_.generation() != generation_) return false;
    pollfd p{fd_, POLLOUT | POLLIN, 0};
    int r = poll(&p, 1, 200);
    if (r < 0 && errno != EINTR) return false;
    if (r <= 0) continue;
    if (p.revents & POLLIN) {
      // The client may cancel while we wait for it to read.
      if (!pump(0)) return false;
      for (auto it = queued_.begin(); it != queued_.end();) {
        if (it->type == kAttention) { attention_ = true; it = queued_.erase(it); } else ++it;
      }
    }
    if (p.revents & (POLLERR | POLLHUP)) { peer_gone_ = true; peer_reset_ = true; return false; }
    if (!(p.revents & POLLOUT)) continue;
    ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      peer_gone_ = true;
      peer_reset_ = true;
      return false;
    }
    off += size_t(n);
  }
  return true;
}

void Session::flush(bool final) {
  if (out_.empty() && !final) return;
  std::string payload = out_.take();
  send_raw(frame_reply(payload, packet_size_, final, spid_, packet_id_));
}

// ---------------------------------------------------------------- login

bool Session::login() {
  login_deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  struct ClearDeadline {
    std::chrono::steady_clock::time_point& d;
    ~ClearDeadline() { d = {}; }
  } clear{login_deadline_};
  Message m;
  if (!next_message(m)) return false;
  if (m.type == kPrelogin) {
    if (!parse_prelogin(m.payload)) {
      srv_.log().write(id_, "prelogin", "closed", "malformed prelogin");
      return false;
    }
    out_.raw(build_prelogin_reply());
    flush(true);
    if (!next_message(m)) return false;
  }
  if (m.type != kLogin7) {
    srv_.log().write(id_, "login", "closed", "expected LOGIN7, got packet type " + std::to_string(m.type));
    return false;
  }
  auto l = parse_login7(m.payload);
  if (!l) {
    srv_.log().write(id_, "login", "closed", "malformed LOGIN7");
    return false;
  }
  uint32_t ver = answer_tds_version(l->tds_version);
  tds72_ = ver >= 0x72000000;
  out_.set_tds72(tds72_);
  user_ = l->user;
  faults_ = srv_.faults();
  const std::string server = srv_.server_name();
  auto fail = [&](const std::vector<SqlMessage>& msgs, const std::string& outcome) {
    for (const auto& e : msgs) out_.message(e.number, e.state, e.cls, e.text, server);
    out_.done(kTokDone, kDoneError);
    flush(true);
    srv_.log().write(id_, "login", outcome, user_);
    return false;
  };
  SqlMessage refused{18456, 14, 1, "Login failed for user '" + user_ + "'."};
  if (faults_.refuses(user_) || !srv_.check_login(l->user, l->password)) return fail({refused}, "error 18456");
  std::string want = l->database.empty() ? "master" : l->database;
  auto r = srv_.storage().enter(want, cur_dbid_, cur_db_);
  if (r != Storage::Enter::Ok)
    return fail({{4060, 11, 1, "Cannot open database \"" + want + "\" requested by the login. The login failed."},
                 refused},
                "error 4060,18456");
  uint32_t psize = l->packet_size == 0 ? 4096 : l->packet_size;
  if (psize < 512) psize = 512;
  if (psize > 32767) psize = 32767;
  packet_size_ = psize;

  out_.env_change(1, cur_db_, "master");
  out_.message(5701, 2, 0, "Changed database context to '" + cur_db_ + "'.", server);
  out_.env_collation();
  out_.env_change(2, "us_english", "");
  out_.message(5703, 1, 0, "Changed language setting to us_english.", server);
  out_.login_ack(ver, "Microsoft SQL Server", 16, 0, 1000);
  out_.env_change(4, std::to_string(psize), std::to_string(l->packet_size));
  out_.done(kTokDone, kDoneFinal);
  flush(true);
  srv_.log().write(id_, "login", "ok", user_ + "@" + cur_db_);
  return true;
}

// ---------------------------------------------------------------- requests

void Session::run() {
  bool ok = login();
  while (ok) {
    Message m;
    if (!next_message(m)) break;
    if (pending_ && m.type != kAttention) commit_pending();
    attention_ = false;
    errors_.clear();
    faults_ = srv_.faults();
    switch (m.type) {
      case kSqlBatch: handle_batch(m); break;
      case kRpc: handle_rpc(m); break;
      case kAttention: handle_attention(); break;
      case kTransMgr:
        // Transaction manager requests (autocommit changes) are acknowledged.
        out_.done(kTokDone, kDoneFinal);
        flush(true);
        srv_.log().write(id_, "transaction", "ok", "");
        break;
      default:
        srv_.log().write(id_, "protocol", "closed", "unexpected packet type " + std::to_string(m.type));
        ok = false;
        break;
    }
    if (dropped_ || (peer_gone_ && queued_.empty())) break;
  }
  if (pending_) {
    if (peer_reset_ || srv_.generation() != generation_) rollback_pending("connection reset");
    else commit_pending();
  }
  srv_.storage().leave(cur_dbid_);
  cur_dbid_ = 0;
  srv_.log().write(id_, "disconnect", peer_reset_ ? "reset" : "ok", "");
  close_now();
}

void Session::handle_attention() {
  if (pending_) rollback_pending("cancelled by the client");
  out_ = TokenWriter(tds72_);
  out_.done(kTokDone, kDoneAttn);
  flush(true);
  srv_.log().write(id_, "attention", "ok", "");
}

std::string Session::outcome_text(Outcome o) const {
  switch (o) {
    case Outcome::Cancelled: return "cancelled";
    case Outcome::Dropped: return "dropped";
    default: break;
  }
  if (errors_.empty()) return "ok";
  std::string s = "error ";
  for (size_t i = 0; i < errors_.size(); ++i) s += (i ? "," : "") + std::to_string(errors_[i]);
  return s;
}

void Session::msg(const SqlMessage& m) {
  out_.message(m.number, m.state, m.cls, m.text, srv_.server_name());
  if (m.cls > 10) {
    result_error_ = true;
    errors_.push_back(m.number);
  }
}

void Session::end_result(uint16_t status, uint16_t cur_cmd, uint64_t count) {
  if (result_error_) status |= kDoneError;
  result_error_ = false;
  bool more = in_rpc_ || !last_statement_ || (status & kDoneMore);
  // Backup and restore results are DONE tokens even inside an RPC, each with
  // a (zero) row count: only then does FreeTDS end a result at every one,
  // also for ODBC 2 applications, so that SQLExecute returns at the first
  // message and the later ones (the last one too, and errors) come with
  // SQLMoreResults, as with SQL Server's own driver.
  if (job_results_) status |= kDoneCount;
  status = uint16_t((status & ~kDoneMore) | (more ? kDoneMore : 0));
  out_.done(in_rpc_ && !job_results_ ? kTokDoneInProc : kTokDone, status, cur_cmd, count);
}

void Session::finish_cancelled() {
  // Unsent tokens are dropped; the client discards everything up to the
  // acknowledgement anyway.
  out_ = TokenWriter(tds72_);
  // A backup that finished just before the cancel never reached its client.
  if (pending_) rollback_pending(dropped_ || peer_gone_ ? "connection lost" : "cancelled by the client");
  if (dropped_ || peer_gone_) return;
  out_.done(kTokDone, kDoneAttn);
  flush(true);
  srv_.log().write(id_, "attention", "ok", "");
}

Session::Outcome Session::run_text(const std::string& utf8, bool in_rpc) {
  in_rpc_ = in_rpc;
  ParsedBatch pb = parse_batch(utf8);
  if (!pb.errors.empty()) {
    last_statement_ = true;
    for (const auto& e : pb.errors) msg(e);
    end_result(0);
    return Outcome::Failed;
  }
  if (pb.statements.empty()) {
    if (in_rpc_) return Outcome::Ok;
    last_statement_ = true;
    end_result(0);
    return Outcome::Ok;
  }
  Outcome worst = Outcome::Ok;
  for (size_t i = 0; i < pb.statements.size(); ++i) {
    last_statement_ = i + 1 == pb.statements.size();
    Outcome o = exec(pb.statements[i]);
    if (o == Outcome::Cancelled || o == Outcome::Dropped) return o;
    if (o == Outcome::Failed) worst = o;
    if (interrupted() && (attention_ || peer_gone_ || dropped_)) return attention_ ? Outcome::Cancelled : Outcome::Dropped;
  }
  return worst;
}

void Session::handle_batch(const Message& m) {
  auto off = skip_all_headers(m.payload, tds72_);
  if (!off || (m.payload.size() - *off) % 2 != 0) {
    srv_.log().write(id_, "batch", "closed", "malformed batch headers");
    dropped_ = true;
    return;
  }
  std::string ucs2 = m.payload.substr(*off);
  Outcome o = run_text(utf16le_to_utf8(ucs2), false);
  if (o == Outcome::Cancelled || o == Outcome::Dropped) {
    finish_cancelled();
  } else {
    flush(true);
  }
  srv_.log().write_ucs2(id_, "batch", outcome_text(o), ucs2);
}

void Session::handle_rpc(const Message& m) {
  auto off = skip_all_headers(m.payload, tds72_);
  std::string why;
  std::optional<RpcCall> call;
  if (off) call = parse_rpc(m.payload, *off, &why);
  if (!call) {
    in_rpc_ = false;
    last_statement_ = true;
    msg({8009, 16, 1, "The incoming tabular data stream (TDS) remote procedure call (RPC) protocol stream is "
                      "incorrect. " + (why.empty() ? std::string("Malformed request headers.") : why + ".")});
    end_result(0);
    flush(true);
    srv_.log().write(id_, "rpc", outcome_text(Outcome::Failed), why);
    return;
  }
  std::string name = proc_display_name(*call);
  uint16_t id = proc_id_of(*call);
  auto text_param = [&](size_t i) -> const RpcParam* {
    return i < call->params.size() && call->params[i].is_text && !call->params[i].is_null ? &call->params[i] : nullptr;
  };
  auto int_param = [&](size_t i, int64_t& v) {
    if (i >= call->params.size() || call->params[i].is_null || call->params[i].is_text) return false;
    v = call->params[i].number;
    return true;
  };
  std::string logged;  // UCS-2 of the statement text, when there is one
  Outcome o = Outcome::Ok;
  int32_t handle = 0;
  bool returns_handle = false;
  in_rpc_ = true;
  last_statement_ = true;
  switch (id) {
    case kSpPrepExec:
    case kSpPrepare: {
      const RpcParam* stmt = text_param(2);
      if (!stmt) {
        msg({201, 16, 4, "Procedure or function '" + name + "' expects parameter '@stmt', which was not supplied."});
        o = Outcome::Failed;
        break;
      }
      logged = call->params[2].type == 0xE7 || call->params[2].type == 0xEF || call->params[2].type == 0x63
                   ? stmt->raw
                   : utf8_to_utf16le(stmt->text);
      handle = next_handle_++;
      prepared_[handle] = stmt->text;
      returns_handle = true;
      if (id == kSpPrepExec) {
        o = run_text(stmt->text, true);
      } else {
        // The driver asks for the result's columns before executing.
        ParsedBatch pb = parse_batch(stmt->text);
        if (pb.errors.empty() && pb.statements.size() == 1 && pb.statements[0].kind == Statement::Select) {
          TokenWriter saved = out_;
          metadata_only_ = true;
          if (exec_select(pb.statements[0]) != Outcome::Ok) {
            out_ = saved;  // the error comes with sp_execute
            errors_.clear();
            result_error_ = false;
          }
          metadata_only_ = false;
        }
      }
      break;
    }
    case kSpExecute: {
      int64_t h = 0;
      if (!int_param(0, h) || !prepared_.count(int32_t(h))) {
        msg({8179, 16, 4, "Could not find prepared statement with handle " + std::to_string(h) + "."});
        o = Outcome::Failed;
        break;
      }
      logged = utf8_to_utf16le(prepared_[int32_t(h)]);
      o = run_text(prepared_[int32_t(h)], true);
      break;
    }
    case kSpUnprepare: {
      int64_t h = 0;
      if (int_param(0, h)) prepared_.erase(int32_t(h));
      logged = utf8_to_utf16le(std::to_string(h));
      break;
    }
    case kSpExecuteSql: {
      const RpcParam* stmt = text_param(0);
      if (!stmt) {
        msg({201, 16, 4, "Procedure or function 'sp_executesql' expects parameter '@statement', which was not supplied."});
        o = Outcome::Failed;
        break;
      }
      logged = stmt->raw;
      o = run_text(stmt->text, true);
      break;
    }
    default:
      msg({2812, 16, 62, "Could not find stored procedure '" + name + "'."});
      o = Outcome::Failed;
      break;
  }
  if (o == Outcome::Cancelled || o == Outcome::Dropped) {
    finish_cancelled();
  } else {
    if (result_error_) {
      // An error outside any statement still closes its own result.
      out_.done(kTokDoneInProc, kDoneError | kDoneMore);
      result_error_ = false;
    }
    out_.return_status(o == Outcome::Failed && id == 0 ? 1 : 0);
    if (returns_handle) out_.return_value_int(0, "", handle);
    out_.done(kTokDoneProc, kDoneFinal);
    flush(true);
  }
  in_rpc_ = false;
  srv_.log().write_ucs2(id_, "rpc:" + name, outcome_text(o), logged);
}

// ---------------------------------------------------------------- statements

Session::Outcome Session::exec(const Statement& st) {
  switch (st.kind) {
    case Statement::Set:
    case Statement::Transaction:
      end_result(0);
      return Outcome::Ok;
    case Statement::Use: return exec_use(st);
    case Statement::Select: return exec_select(st);
    case Statement::Backup:
    case Statement::BackupLog:
    case Statement::Restore:
    case Statement::RestoreVerify: {
      job_results_ = true;
      Outcome o = st.kind == Statement::Backup      ? backup(st)
                  : st.kind == Statement::BackupLog ? backup_log(st)
                  : st.kind == Statement::Restore   ? restore(st)
                                                    : verify(st);
      job_results_ = false;
      return o;
    }
    case Statement::Exec:
      msg({2812, 16, 62, "Could not find stored procedure '" + st.proc + "'."});
      end_result(0);
      return Outcome::Failed;
  }
  return Outcome::Failed;
}

Session::Outcome Session::exec_use(const Statement& st) {
  int dbid = 0;
  std::string name;
  auto r = srv_.storage().enter(st.db, dbid, name);
  if (r == Storage::Enter::Missing) {
    msg({911, 16, 1, "Database '" + st.db + "' does not exist. Make sure that the name is entered correctly."});
    end_result(0);
    return Outcome::Failed;
  }
  if (r == Storage::Enter::Restoring) {
    msg({927, 14, 2, "Database '" + st.db + "' cannot be opened. It is in the middle of a restore."});
    end_result(0);
    return Outcome::Failed;
  }
  std::string old = cur_db_;
  srv_.storage().leave(cur_dbid_);
  cur_dbid_ = dbid;
  cur_db_ = name;
  out_.env_change(1, name, old);
  msg({5701, 1, 0, "Changed database context to '" + name + "'."});
  end_result(0);
  return Outcome::Ok;
}

Session::Outcome Session::exec_select(const Statement& st) {
  std::vector<DbInfo> rows;
  if (st.has_from) {
    bool known_db = st.from_db.empty() || srv_.storage().find(st.from_db).has_value();
    if (!known_db || !iequals(st.from_table, "sysdatabases")) {
      msg({208, 16, 1, "Invalid object name '" + st.from_text + "'."});
      end_result(0);
      return Outcome::Failed;
    }
    rows = srv_.storage().list();
  }
  std::vector<Column> cols;
  std::vector<std::function<Value(const DbInfo*)>> getters;
  for (const auto& it : st.items) {
    switch (it.kind) {
      case SelectItem::Star:
        if (!st.has_from) {
          msg({263, 16, 1, "Must specify table to select from."});
          end_result(0);
          return Outcome::Failed;
        }
        cols.push_back({Column::NVarChar, "name", true});
        getters.push_back([](const DbInfo* d) { Value v; v.text = d->name; return v; });
        cols.push_back({Column::SmallInt, "dbid", true});
        getters.push_back([](const DbInfo* d) { Value v; v.number = d->dbid; return v; });
        break;
      case SelectItem::Dbid:
      case SelectItem::Name: {
        bool is_name = iequals(it.text, "name"), is_dbid = iequals(it.text, "dbid");
        if (!st.has_from || (!is_name && !is_dbid)) {
          msg({207, 16, 1, "Invalid column name '" + it.text + "'."});
          end_result(0);
          return Outcome::Failed;
        }
        if (is_name) {
          cols.push_back({Column::NVarChar, it.column_name, true});
          getters.push_back([](const DbInfo* d) { Value v; v.text = d->name; return v; });
        } else {
          cols.push_back({Column::SmallInt, it.column_name, true});
          getters.push_back([](const DbInfo* d) { Value v; v.number = d->dbid; return v; });
        }
        break;
      }
      case SelectItem::Version: {
        cols.push_back({Column::NVarChar, it.column_name, true});
        getters.push_back([](const DbInfo*) { Value v; v.text = kProductVersion; return v; });
        break;
      }
      case SelectItem::ServerName: {
        cols.push_back({Column::NVarChar, it.column_name, true});
        std::string s = srv_.server_name();
        getters.push_back([s](const DbInfo*) { Value v; v.text = s; return v; });
        break;
      }
      case SelectItem::DbName: {
        cols.push_back({Column::NVarChar, it.column_name, true});
        std::string s = cur_db_;
        getters.push_back([s](const DbInfo*) { Value v; v.text = s; return v; });
        break;
      }
      case SelectItem::Spid: {
        cols.push_back({Column::SmallInt, it.column_name, true});
        int64_t s = spid_;
        getters.push_back([s](const DbInfo*) { Value v; v.number = s; return v; });
        break;
      }
      case SelectItem::IntLit: {
        cols.push_back({Column::Int, it.column_name, false});
        int64_t n = it.number;
        getters.push_back([n](const DbInfo*) { Value v; v.number = n; return v; });
        break;
      }
      case SelectItem::StrLit: {
        cols.push_back({Column::NVarChar, it.column_name, false});
        std::string s = it.text;
        getters.push_back([s](const DbInfo*) { Value v; v.text = s; return v; });
        break;
      }
    }
  }
  out_.col_metadata(cols);
  if (metadata_only_) return Outcome::Ok;
  uint64_t count = 0;
  auto emit = [&](const DbInfo* d) {
    std::vector<Value> vals;
    for (auto& g : getters) vals.push_back(g(d));
    out_.row(cols, vals);
    ++count;
  };
  if (st.has_from) {
    for (const auto& d : rows) emit(&d);
  } else {
    emit(nullptr);
  }
  end_result(kDoneCount, kCmdSelect, count);
  return Outcome::Ok;
}

}  // namespace standin
