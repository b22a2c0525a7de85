// The system procedures clients call by RPC, one function each.
#include "session.h"
#include "text.h"

namespace standin {

namespace {

const RpcParam* text_param(const RpcCall& call, size_t i) {
  return i < call.params.size() && call.params[i].is_text && !call.params[i].is_null ? &call.params[i] : nullptr;
}

bool int_param(const RpcCall& call, size_t i, int64_t& v) {
  if (i >= call.params.size() || call.params[i].is_null || call.params[i].is_text) return false;
  v = call.params[i].number;
  return true;
}

// The statement as the log shows it: as sent when it came as UTF-16.
std::string logged_text(const RpcParam& p) {
  return p.type == kTypeNVarChar || p.type == kTypeNChar || p.type == kTypeNText ? p.raw : utf8_to_utf16le(p.text);
}

}  // namespace

// sp_prepexec (execute) and sp_prepare: @handle OUTPUT, @params, @stmt.
void Session::proc_prepare(const RpcCall& call, bool execute, RpcResult& res) {
  const RpcParam* stmt = text_param(call, 2);
  if (!stmt) {
    msg({201, 16, 4,
         "Procedure or function '" + proc_display_name(call) + "' expects parameter '@stmt', which was not supplied."});
    res.outcome = Outcome::Failed;
    return;
  }
  res.logged = logged_text(*stmt);
  res.handle = next_handle_++;
  res.returns_handle = true;
  prepared_[res.handle] = stmt->text;
  if (execute) {
    res.outcome = run_text(stmt->text, true);
    return;
  }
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

// sp_execute @handle
void Session::proc_execute(const RpcCall& call, RpcResult& res) {
  int64_t h = 0;
  if (!int_param(call, 0, h) || !prepared_.count(int32_t(h))) {
    msg({8179, 16, 4, "Could not find prepared statement with handle " + std::to_string(h) + "."});
    res.outcome = Outcome::Failed;
    return;
  }
  const std::string text = prepared_[int32_t(h)];
  res.logged = utf8_to_utf16le(text);
  res.outcome = run_text(text, true);
}

// sp_unprepare @handle
void Session::proc_unprepare(const RpcCall& call, RpcResult& res) {
  int64_t h = 0;
  if (int_param(call, 0, h)) prepared_.erase(int32_t(h));
  res.logged = utf8_to_utf16le(std::to_string(h));
}

// sp_executesql @statement [, @params, ...]
void Session::proc_executesql(const RpcCall& call, RpcResult& res) {
  const RpcParam* stmt = text_param(call, 0);
  if (!stmt) {
    msg({201, 16, 4, "Procedure or function 'sp_executesql' expects parameter '@statement', which was not supplied."});
    res.outcome = Outcome::Failed;
    return;
  }
  res.logged = stmt->raw;
  res.outcome = run_text(stmt->text, true);
}

}  // namespace standin
