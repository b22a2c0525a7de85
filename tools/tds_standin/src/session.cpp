/*
 * Drives one client connection: login, then one request at a time until the client leaves, the
 * connection drops, or the server stops or restarts. Each request clears per-request state,
 * reloads the fault settings and is dispatched by packet type. Handlers build tokens in out_ and
 * send them through conn_. A finished backup stays pending between requests. It is committed on
 * the next request other than an attention, after the grace period, or at a normal disconnect, and
 * rolled back on cancel, reset or stop. The JobReply overrides let running jobs emit messages, end
 * results, flush and check for interruption.
 */
#include "session.h"

#include <optional>

#include "login.h"
#include "server.h"
#include "text.h"

namespace standin {

// Id 1 gets spid 51, and the modulo keeps every spid within 50 to 30049. The generation is read
// once here, so a later restart makes stopping() true for this session.
Session::Session(Server& srv, int fd, int id)
    : srv_(srv),
      id_(id),
      generation_(srv.generation()),
      spid_(uint16_t(50 + id % 30000)),
      conn_(
          fd, [this] { return stopping(); },
          [this](const std::string& why) { srv_.log().write(id_, "protocol", "closed", why); }) {
  conn_.set_spid(spid_);
}

Session::~Session() = default;

bool Session::stopping() const { return srv_.stopping() || srv_.generation() != generation_; }

// ---------------------------------------------------------------- the reply

void Session::send(bool eom) {
  // An empty flush is skipped, but the end of a message always goes out, even with no tokens.
  if (out_.empty() && !eom) return;
  conn_.send_reply(out_.take(), eom);
}

void Session::msg(const SqlMessage& m) {
  out_.message(m.number, m.state, m.cls, m.text, srv_.server_name());
  // Only messages of class above 10 count as errors; they mark the open result and feed
  // outcome_text.
  if (m.cls > 10) {
    result_error_ = true;
    errors_.push_back(m.number);
  }
}

void Session::close_result(uint16_t status, uint16_t cur_cmd, uint64_t count) {
  if (result_error_) status |= kDoneError;
  result_error_ = false;
  // DONE_MORE is recomputed each time. A batch's last statement without kDoneMore ends the reply,
  // while inside an RPC every result says more, because DONEPROC follows.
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

Outcome Session::interrupted() {
  // Dropped outranks Cancelled: it is checked before looking for an attention and again after it.
  if (dropped_ || conn_.gone() || stopping()) return Outcome::Dropped;
  if (conn_.check_attention()) return Outcome::Cancelled;
  return conn_.gone() ? Outcome::Dropped : Outcome::Ok;
}

void Session::finish_cancelled() {
  // Unsent tokens are dropped; the client discards everything up to the
  // acknowledgement anyway.
  out_ = TokenWriter(tds_version_);
  // A backup that finished just before the cancel never reached its client.
  bool lost = dropped_ || conn_.gone();
  if (pending_) rollback_pending(lost ? "connection lost" : "cancelled by the client");
  if (lost) return;
  // Some clients read the acknowledgement only from a message that starts
  // after the reply to the request has ended, so the reply is ended first,
  // also when nothing of it went out yet.
  out_.done(kTokDone, kDoneFinal);
  send(true);
  out_.done(kTokDone, kDoneAttn);
  send(true);
  // Clearing the attention after the acknowledgement keeps the next interrupted() from reporting
  // the same cancel.
  conn_.clear_attention();
  srv_.log().write(id_, "attention", "ok", "");
}

std::string Session::outcome_text(Outcome o) const {
  switch (o) {
    case Outcome::Cancelled:
      return "cancelled";
    case Outcome::Dropped:
      return "dropped";
    default:
      break;
  }
  if (errors_.empty()) return "ok";
  std::string s = "error ";
  // For example, errors_ of {3201, 3013} gives "error 3201,3013".
  for (size_t i = 0; i < errors_.size(); ++i) s += (i ? "," : "") + std::to_string(errors_[i]);
  return s;
}

// ---------------------------------------------------------------- pending backups

void Session::commit_pending() {
  if (pending_) pending_->commit();
  pending_.reset();
}

void Session::rollback_pending(const char* why) {
  if (pending_) pending_->rollback(why);
  pending_.reset();
}

// ---------------------------------------------------------------- requests

bool Session::next_message(Message& out) {
  for (;;) {
    // While a backup is pending, the wait is 50 ms instead of 200, so the grace commit comes at
    // most about 50 ms late. With a grace of 1.0 s, it falls between 1.0 and about 1.05 s after
    // since.
    if (conn_.next_message(out, pending_ ? 50 : 200)) return true;
    if (conn_.gone() || stopping()) return false;
    // The login deadline is set only during login, so an unset time point means no limit.
    if (login_deadline_ != std::chrono::steady_clock::time_point{} &&
        std::chrono::steady_clock::now() > login_deadline_)
      return false;
    if (pending_ && std::chrono::steady_clock::now() - pending_->since >=
                        std::chrono::duration<double>(srv_.config().commit_grace_seconds))
      commit_pending();
  }
}

bool Session::login() {
  login_deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  struct ClearDeadline {
    std::chrono::steady_clock::time_point& d;
    // The guard clears the deadline on every return, so requests after login wait without a limit.
    ~ClearDeadline() { d = {}; }
  } clear{login_deadline_};
  Message m;
  if (!next_message(m)) return false;
  // PRELOGIN is optional: a client may start with LOGIN7 directly.
  if (m.type == kPrelogin) {
    if (!parse_prelogin(m.payload)) {
      srv_.log().write(id_, "prelogin", "closed", "malformed prelogin");
      return false;
    }
    out_.raw(build_prelogin_reply());
    send(true);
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
  tds_version_ = answer_tds_version(l->tds_version);
  out_.set_version(tds_version_);
  user_ = l->user;
  faults_ = srv_.faults();
  const std::string server = srv_.server_name();
  auto fail = [&](const std::vector<SqlMessage>& msgs, const std::string& outcome) {
    for (const auto& e : msgs) out_.message(e.number, e.state, e.cls, e.text, server);
    out_.done(kTokDone, kDoneError);
    send(true);
    srv_.log().write(id_, "login", outcome, user_);
    return false;
  };
  SqlMessage refused{18456, 14, 1, "Login failed for user '" + user_ + "'."};
  // A refusal by the fault settings and wrong credentials give the same 18456 reply.
  if (faults_.refuses(user_) || !srv_.check_login(l->user, l->password)) return fail({refused}, "error 18456");
  std::string want = l->database.empty() ? "master" : l->database;
  // The leave(cur_dbid_) at the end of run() is paired with this entry.
  auto r = srv_.storage().enter(want, cur_dbid_, cur_db_);
  if (r != Storage::Enter::Ok)
    return fail(
        {{4060, 11, 1, "Cannot open database \"" + want + "\" requested by the login. The login failed."}, refused},
        "error 4060,18456");
  // A requested size of 0 becomes 4096, and others are clamped, so 65536 becomes 32767 and 256
  // becomes 512. The env change reports the client's own value as the old one.
  uint32_t psize = l->packet_size == 0 ? 4096 : l->packet_size;
  psize = std::clamp<uint32_t>(psize, 512, 32767);
  conn_.set_packet_size(psize);

  out_.env_change(kEnvDatabase, cur_db_, "master");
  out_.message(5701, 2, 0, "Changed database context to '" + cur_db_ + "'.", server);
  out_.env_collation();
  out_.env_change(kEnvLanguage, "us_english", "");
  out_.message(5703, 1, 0, "Changed language setting to us_english.", server);
  out_.login_ack(tds_version_, "Microsoft SQL Server", 16, 0, 1000);
  out_.env_change(kEnvPacketSize, std::to_string(psize), std::to_string(l->packet_size));
  out_.done(kTokDone, kDoneFinal);
  send(true);
  srv_.log().write(id_, "login", "ok", user_ + "@" + cur_db_);
  return true;
}

void Session::run() {
  bool ok = login();
  while (ok) {
    Message m;
    if (!next_message(m)) break;
    // Any new request but an attention lets a pending backup stand. An attention rolls it back in
    // handle_attention instead.
    if (pending_ && m.type != kAttention) commit_pending();
    conn_.clear_attention();
    errors_.clear();
    // Fault settings are reloaded for each request, so changes take effect without reconnecting.
    faults_ = srv_.faults();
    switch (m.type) {
      case kSqlBatch:
        handle_batch(m);
        break;
      case kRpc:
        handle_rpc(m);
        break;
      case kAttention:
        handle_attention();
        break;
      case kTransMgr:
        handle_transaction();
        break;
      default:
        srv_.log().write(id_, "protocol", "closed", "unexpected packet type " + std::to_string(m.type));
        ok = false;
        break;
    }
    // A gone connection still has its queued requests handled before the loop ends.
    if (dropped_ || (conn_.gone() && !conn_.has_queued())) break;
  }
  if (pending_) {
    // A pending backup stands at the end only when the connection closed without a reset and the
    // server is not stopping or restarting.
    if (conn_.reset() || stopping())
      rollback_pending("connection reset");
    else
      commit_pending();
  }
  srv_.storage().leave(cur_dbid_);
  cur_dbid_ = 0;
  srv_.log().write(id_, "disconnect", conn_.reset() ? "reset" : "ok", "");
  conn_.close();
}

void Session::handle_attention() {
  // Nothing is running: the reply before has ended, the acknowledgement is
  // all there is to send.
  if (pending_) rollback_pending("cancelled by the client");
  out_ = TokenWriter(tds_version_);
  out_.done(kTokDone, kDoneAttn);
  send(true);
  srv_.log().write(id_, "attention", "ok", "");
}

void Session::handle_transaction() {
  // Transaction manager requests (autocommit changes) are acknowledged.
  out_.done(kTokDone, kDoneFinal);
  send(true);
  srv_.log().write(id_, "transaction", "ok", "");
}

void Session::handle_batch(const Message& m) {
  auto off = skip_all_headers(m.payload, is_tds72(tds_version_));
  // The text after the headers is UTF-16LE, so an odd remaining length is malformed. The
  // connection is then dropped without a reply.
  if (!off || (m.payload.size() - *off) % 2 != 0) {
    srv_.log().write(id_, "batch", "closed", "malformed batch headers");
    dropped_ = true;
    return;
  }
  std::string ucs2 = m.payload.substr(*off);
  Outcome o = run_text(utf16le_to_utf8(ucs2), false);
  if (o == Outcome::Cancelled || o == Outcome::Dropped)
    finish_cancelled();
  else
    send(true);
  srv_.log().write_ucs2(id_, "batch", outcome_text(o), ucs2);
}

void Session::handle_rpc(const Message& m) {
  auto off = skip_all_headers(m.payload, is_tds72(tds_version_));
  std::string why;
  std::optional<RpcCall> call;
  if (off) call = parse_rpc(m.payload, *off, &why, has_collations(tds_version_));
  if (!call) {
    // A malformed call gets error 8009 closed by a plain DONE, not DONEINPROC, and the connection
    // stays open.
    in_rpc_ = false;
    last_statement_ = true;
    msg({8009, 16, 1,
         "The incoming tabular data stream (TDS) remote procedure call (RPC) protocol stream is "
         "incorrect. " +
             (why.empty() ? std::string("Malformed request headers.") : why + ".")});
    close_result(0);
    send(true);
    srv_.log().write(id_, "rpc", outcome_text(Outcome::Failed), why);
    return;
  }
  std::string name = proc_display_name(*call);
  uint16_t id = proc_id_of(*call);
  RpcResult res;
  in_rpc_ = true;
  last_statement_ = true;
  switch (id) {
    case kSpPrepExec:
      proc_prepare(*call, true, res);
      break;
    case kSpPrepare:
      proc_prepare(*call, false, res);
      break;
    case kSpExecute:
      proc_execute(*call, res);
      break;
    case kSpUnprepare:
      proc_unprepare(*call, res);
      break;
    case kSpExecuteSql:
      proc_executesql(*call, res);
      break;
    default:
      msg({2812, 16, 62, "Could not find stored procedure '" + name + "'."});
      res.outcome = Outcome::Failed;
      break;
  }
  Outcome o = res.outcome;
  if (o == Outcome::Cancelled || o == Outcome::Dropped) {
    finish_cancelled();
  } else {
    if (result_error_) {
      // An error outside any statement still closes its own result.
      out_.done(kTokDoneInProc, kDoneError | kDoneMore);
      result_error_ = false;
    }
    // Return status 1 goes only to a failed call of a procedure that proc_id_of maps to 0, such as
    // an unlisted name. Failures of the listed procedures still return 0.
    out_.return_status(o == Outcome::Failed && id == 0 ? 1 : 0);
    // When the procedure produced a handle, it is sent as an unnamed return value before the final
    // DONEPROC.
    if (res.returns_handle) out_.return_value_int(0, "", res.handle);
    out_.done(kTokDoneProc, kDoneFinal);
    send(true);
  }
  in_rpc_ = false;
  srv_.log().write_ucs2(id_, "rpc:" + name, outcome_text(o), res.logged);
}

}  // namespace standin
