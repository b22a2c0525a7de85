// The statements of a batch or of an RPC's statement text.
#include <functional>

#include "server.h"
#include "session.h"
#include "text.h"

namespace standin {

namespace {
constexpr uint16_t kCmdSelect = 0xC1;
const char* kProductVersion =
    "Microsoft SQL Server 2022 (RTM) - 16.0.1000.6 (X64) \n\tOct  8 2022 05:58:25 \n\t"
    "Copyright (C) 2022 Microsoft Corporation\n\tExpress Edition (64-bit) on Linux (tds_standin)\n";
}  // namespace

// The whole text is parsed first, so a syntax error anywhere means no statement runs, only the
// messages and one closing result. last_statement_ is true for the batch's final statement, and
// also for the single result closed on an error or an empty batch.
Outcome Session::run_text(const std::string& utf8, bool in_rpc) {
  in_rpc_ = in_rpc;
  ParsedBatch pb = parse_batch(utf8);
  if (!pb.errors.empty()) {
    last_statement_ = true;
    for (const auto& e : pb.errors) msg(e);
    close_result(0);
    return Outcome::Failed;
  }
  if (pb.statements.empty()) {
    // Empty text inside an RPC returns without closing any result; outside an RPC the batch still
    // gets one closing result.
    if (in_rpc_) return Outcome::Ok;
    last_statement_ = true;
    close_result(0);
    return Outcome::Ok;
  }
  // A failed statement does not stop the batch: the later statements still run, and the batch
  // reports Failed at the end. A statement that returns Cancelled or Dropped, or an interruption
  // seen after a statement, returns at once.
  Outcome worst = Outcome::Ok;
  for (size_t i = 0; i < pb.statements.size(); ++i) {
    last_statement_ = i + 1 == pb.statements.size();
    Outcome o = exec(pb.statements[i]);
    if (o == Outcome::Cancelled || o == Outcome::Dropped) return o;
    if (o == Outcome::Failed) worst = o;
    if (Outcome i = interrupted(); i != Outcome::Ok) return i;
  }
  return worst;
}

// SET and transaction statements change nothing and only close their result. Every EXEC fails with
// message 2812, naming the procedure as parsed.
Outcome Session::exec(const Statement& st) {
  switch (st.kind) {
    case Statement::Set:
    case Statement::Transaction:
      close_result(0);
      return Outcome::Ok;
    case Statement::Use:
      return exec_use(st);
    case Statement::Select:
      return exec_select(st);
    case Statement::Backup:
    case Statement::BackupLog:
    case Statement::Restore:
    case Statement::RestoreVerify:
      return exec_job(st);
    case Statement::Exec:
      msg({2812, 16, 62, "Could not find stored procedure '" + st.proc + "'."});
      close_result(0);
      return Outcome::Failed;
  }
  return Outcome::Failed;
}

Outcome Session::exec_use(const Statement& st) {
  int dbid = 0;
  std::string name;
  // enter counts this session as a user of the new database before leave releases the old one, and
  // leave ignores dbid 0. name is the catalog spelling, found case-insensitively, so USE MASTER
  // reports the name as stored.
  auto r = srv_.storage().enter(st.db, dbid, name);
  if (r == Storage::Enter::Missing) {
    msg({911, 16, 1, "Database '" + st.db + "' does not exist. Make sure that the name is entered correctly."});
    close_result(0);
    return Outcome::Failed;
  }
  if (r == Storage::Enter::Restoring) {
    msg({927, 14, 2, "Database '" + st.db + "' cannot be opened. It is in the middle of a restore."});
    close_result(0);
    return Outcome::Failed;
  }
  std::string old = cur_db_;
  srv_.storage().leave(cur_dbid_);
  cur_dbid_ = dbid;
  cur_db_ = name;
  out_.env_change(kEnvDatabase, name, old);
  msg({5701, 1, 0, "Changed database context to '" + name + "'."});
  close_result(0);
  return Outcome::Ok;
}

// Only sysdatabases can be read, optionally qualified by a known database name. Each item adds one
// column and one getter. The getters run once per catalog row with FROM, or once with nullptr
// without it; Star and Name items fail without FROM, so those getters never receive nullptr. The
// server name, current database and spid are captured when the columns are built.
Outcome Session::exec_select(const Statement& st) {
  std::vector<DbInfo> rows;
  if (st.has_from) {
    bool known_db = st.from_db.empty() || srv_.storage().find(st.from_db).has_value();
    if (!known_db || !iequals(st.from_table, "sysdatabases")) {
      msg({208, 16, 1, "Invalid object name '" + st.from_text + "'."});
      close_result(0);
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
          close_result(0);
          return Outcome::Failed;
        }
        cols.push_back({Column::NVarChar, "name", true});
        getters.push_back([](const DbInfo* d) {
          Value v;
          v.text = d->name;
          return v;
        });
        cols.push_back({Column::SmallInt, "dbid", true});
        getters.push_back([](const DbInfo* d) {
          Value v;
          v.number = d->dbid;
          return v;
        });
        break;
      case SelectItem::Dbid:
      case SelectItem::Name: {
        // A Name item matches name or dbid case-insensitively, and its output column uses
        // column_name, which is the alias or the name as written.
        bool is_name = iequals(it.text, "name"), is_dbid = iequals(it.text, "dbid");
        if (!st.has_from || (!is_name && !is_dbid)) {
          msg({207, 16, 1, "Invalid column name '" + it.text + "'."});
          close_result(0);
          return Outcome::Failed;
        }
        if (is_name) {
          cols.push_back({Column::NVarChar, it.column_name, true});
          getters.push_back([](const DbInfo* d) {
            Value v;
            v.text = d->name;
            return v;
          });
        } else {
          cols.push_back({Column::SmallInt, it.column_name, true});
          getters.push_back([](const DbInfo* d) {
            Value v;
            v.number = d->dbid;
            return v;
          });
        }
        break;
      }
      case SelectItem::Version: {
        cols.push_back({Column::NVarChar, it.column_name, true});
        getters.push_back([](const DbInfo*) {
          Value v;
          v.text = kProductVersion;
          return v;
        });
        break;
      }
      case SelectItem::ServerName: {
        cols.push_back({Column::NVarChar, it.column_name, true});
        std::string s = srv_.server_name();
        getters.push_back([s](const DbInfo*) {
          Value v;
          v.text = s;
          return v;
        });
        break;
      }
      case SelectItem::DbName: {
        cols.push_back({Column::NVarChar, it.column_name, true});
        std::string s = cur_db_;
        getters.push_back([s](const DbInfo*) {
          Value v;
          v.text = s;
          return v;
        });
        break;
      }
      case SelectItem::Spid: {
        cols.push_back({Column::SmallInt, it.column_name, true});
        int64_t s = spid_;
        getters.push_back([s](const DbInfo*) {
          Value v;
          v.number = s;
          return v;
        });
        break;
      }
      case SelectItem::IntLit: {
        cols.push_back({Column::Int, it.column_name, false});
        int64_t n = it.number;
        getters.push_back([n](const DbInfo*) {
          Value v;
          v.number = n;
          return v;
        });
        break;
      }
      case SelectItem::StrLit: {
        cols.push_back({Column::NVarChar, it.column_name, false});
        std::string s = it.text;
        getters.push_back([s](const DbInfo*) {
          Value v;
          v.text = s;
          return v;
        });
        break;
      }
    }
  }
  out_.col_metadata(cols);
  // With metadata_only_ set, only the column metadata is sent; no rows follow and no result is
  // closed here.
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
  // The done result carries the number of rows sent, for example 1 for a select without FROM.
  close_result(kDoneCount, kCmdSelect, count);
  return Outcome::Ok;
}

Outcome Session::exec_job(const Statement& st) {
  // job_results_ is true only while the job runs. A full backup passes pending_ to run_backup.
  // Both RESTORE DATABASE and RESTORE VERIFYONLY go to run_restore.
  job_results_ = true;
  JobContext ctx{srv_, id_, faults_, cur_dbid_, *this};
  Outcome o;
  switch (st.kind) {
    case Statement::Backup:
      commit_pending();  // an earlier backup of the same batch stands
      o = run_backup(st, ctx, pending_);
      break;
    case Statement::BackupLog:
      o = run_backup_log(st, ctx);
      break;
    default:
      o = run_restore(st, ctx);
      break;
  }
  job_results_ = false;
  return o;
}

}  // namespace standin
