// The statement parser: the handful of T-SQL statements the server knows.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace standin {

struct SqlMessage {
  int32_t number = 0;
  uint8_t cls = 16;
  uint8_t state = 1;
  std::string text;
};

struct SqlToken {
  enum Kind { Word, QuotedId, String, Number, Variable, Punct, End } kind = End;
  std::string text;   // as written
  std::string value;  // identifiers unquoted, literals unescaped
};

// Splits text into tokens; on an unclosed literal or comment fills errors.
std::vector<SqlToken> tokenize(const std::string& text, std::vector<SqlMessage>& errors);

struct SelectItem {
  enum Kind { Name, Dbid, Star, Version, Spid, ServerName, DbName, IntLit, StrLit } kind = Name;
  std::string column_name;  // name of the output column
  std::string text;
  int64_t number = 0;
};

struct Statement {
  enum Kind { Set, Use, Select, Backup, BackupLog, Restore, RestoreVerify, Transaction, Exec } kind = Set;
  std::string db;    // Use, Backup, Restore: the database as given (unquoted)
  std::string disk;  // Backup, Restore: the path, '' already undone
  // BACKUP options
  bool init = false;
  int stats = 10;
  // RESTORE options
  bool replace = false;
  int file = 1;
  // SELECT
  bool has_from = false;
  std::string from_db;     // database part of the object name, may be empty
  std::string from_table;  // last part of the object name
  std::string from_text;   // the object name as written
  std::vector<SelectItem> items;
  // EXEC
  std::string proc;
  std::string text;  // the statement's own text
};

struct ParsedBatch {
  std::vector<Statement> statements;
  std::vector<SqlMessage> errors;  // non-empty: a syntax error, nothing runs
};

ParsedBatch parse_batch(const std::string& text);

// "Incorrect syntax near 'x'." in the form SQL Server picks for the token.
SqlMessage syntax_error_near(const SqlToken& t);

}  // namespace standin
