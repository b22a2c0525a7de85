/*
 * Turns T-SQL batch text into a list of Statement records for the few statements the server runs.
 * tokenize scans the text into Word, QuotedId, String, Number, Variable and Punct tokens, skipping
 * whitespace and comments. On an unclosed literal or comment it stops and fills in error messages.
 * parse_batch hands the tokens to the recursive-descent Parser only when tokenizing raised no
 * errors. The Parser walks the tokens with one shared index, using one method per statement kind;
 * on the first failure it keeps a single syntax error and drops every statement parsed so far.
 */
#include "sql.h"

#include <cctype>
#include <set>

#include "text.h"

namespace standin {

namespace {

// Characters that may begin a bare word: letters, underscore, '#' and any byte of 0x80 or above,
// so multi-byte UTF-8 names stay whole. Digits and '@' are caught by earlier branches of tokenize.
bool word_start(unsigned char c) { return std::isalpha(c) || c == '_' || c == '#' || c >= 0x80; }
// Characters that may continue a word once it has started. '$' and '@' are allowed here but not at
// the start, so a$b is one Word while @x becomes a Variable token.
bool word_char(unsigned char c) { return std::isalnum(c) || c == '_' || c == '#' || c == '$' || c == '@' || c >= 0x80; }

// Upper-case words that may not serve as bare identifiers or column aliases, and that make
// syntax_error_near use the keyword message. Callers upper-case a word before looking it up. The
// set is built once, on first call.
const std::set<std::string>& reserved() {
  static const std::set<std::string> r = {"ADD",   "ALL",         "ALTER",    "AND",    "AS",       "ASC",     "BACKUP",
                                          "BEGIN", "BY",          "COMMIT",   "CREATE", "DATABASE", "DECLARE", "DELETE",
                                          "DESC",  "DISK",        "DROP",     "EXEC",   "EXECUTE",  "FILE",    "FROM",
                                          "GO",    "IF",          "INSERT",   "INTO",   "NOT",      "NULL",    "OR",
                                          "ORDER", "RESTORE",     "ROLLBACK", "SELECT", "SET",      "TABLE",   "TO",
                                          "TRAN",  "TRANSACTION", "UPDATE",   "USE",    "WHERE",    "WITH"};
  return r;
}

// Words that begin a new statement without a separating ';'. SET, EXEC, SELECT, BACKUP and RESTORE
// stop consuming tokens at one of these, so SELECT 1 SELECT 2 parses as two statements.
const std::set<std::string>& statement_starts() {
  static const std::set<std::string> s = {"SELECT", "SET",    "USE",      "BACKUP", "RESTORE",
                                          "BEGIN",  "COMMIT", "ROLLBACK", "EXEC",   "EXECUTE"};
  return s;
}

}  // namespace

// A single left-to-right pass with i as the cursor; each branch leaves i just past what it
// consumed. On an unclosed literal or comment it returns the tokens read so far, with errors
// filled, and parse_batch then discards those tokens.
std::vector<SqlToken> tokenize(const std::string& s, std::vector<SqlMessage>& errors) {
  std::vector<SqlToken> out;
  size_t i = 0, n = s.size();
  // An unclosed quote yields two messages, both quoting everything after the opening quote. For
  // example, the input SELECT 'ab gives ab as rest.
  auto unclosed = [&](const std::string& rest) {
    errors.push_back({105, 15, 1, "Unclosed quotation mark after the character string '" + rest + "'."});
    errors.push_back({102, 15, 1, "Incorrect syntax near '" + rest + "'."});
  };
  while (i < n) {
    unsigned char c = s[i];
    if (std::isspace(c)) {
      ++i;
      continue;
    }
    // A -- comment runs up to the newline but not through it; the newline is then skipped as
    // whitespace. A lone '-' falls through to Punct.
    if (c == '-' && i + 1 < n && s[i + 1] == '-') {
      while (i < n && s[i] != '\n') ++i;
      continue;
    }
    if (c == '/' && i + 1 < n && s[i + 1] == '*') {
      // Comments nest in T-SQL.
      int depth = 0;
      size_t j = i;
      while (j < n) {
        if (s[j] == '/' && j + 1 < n && s[j + 1] == '*') {
          ++depth;
          j += 2;
          continue;
        }
        if (s[j] == '*' && j + 1 < n && s[j + 1] == '/') {
          j += 2;
          if (--depth == 0) break;
          continue;
        }
        ++j;
      }
      // Running out of text with a comment still open reports only the missing end mark and
      // returns. Tokens read before the comment are returned, but parse_batch ignores them because
      // errors is non-empty.
      if (depth != 0) {
        errors.push_back({113, 15, 1, "Missing end comment mark '*/'."});
        return out;
      }
      i = j;
      continue;
    }
    SqlToken t;
    size_t start = i;
    // An N directly before a quote makes a Unicode literal. i steps past the N and c becomes the
    // quote, so the string branch runs, while start still points at the N so that text keeps it.
    // An N followed by anything else is an ordinary word.
    if ((c == 'N' || c == 'n') && i + 1 < n && s[i + 1] == '\'') {
      ++i;
      c = '\'';
    }
    // Inside a string, two quotes in a row stand for one quote. For example, 'it''s' gives the
    // value it's, while text keeps 'it''s' as written.
    if (c == '\'') {
      size_t j = i + 1;
      std::string v;
      bool closed = false;
      while (j < n) {
        if (s[j] == '\'') {
          if (j + 1 < n && s[j + 1] == '\'') {
            v += '\'';
            j += 2;
            continue;
          }
          closed = true;
          ++j;
          break;
        }
        v += s[j++];
      }
      if (!closed) {
        unclosed(s.substr(i + 1));
        return out;
      }
      t.kind = SqlToken::String;
      t.value = v;
      t.text = s.substr(start, j - start);
      i = j;
    } else if (c == '[' || c == '"') {
      char close = c == '[' ? ']' : '"';
      size_t j = i + 1;
      std::string v;
      bool closed = false;
      while (j < n) {
        if (s[j] == close) {
          if (j + 1 < n && s[j + 1] == close) {
            v += close;
            j += 2;
            continue;
          }
          closed = true;
          ++j;
          break;
        }
        v += s[j++];
      }
      if (!closed) {
        unclosed(s.substr(i + 1));
        return out;
      }
      t.kind = SqlToken::QuotedId;
      t.value = v;
      t.text = s.substr(start, j - start);
      i = j;
    } else if (c == '@') {
      size_t j = i + 1;
      if (j < n && s[j] == '@') ++j;
      while (j < n && word_char(s[j])) ++j;
      t.kind = SqlToken::Variable;
      t.text = s.substr(i, j - i);
      t.value = ascii_upper(t.text);
      i = j;
    } else if (std::isdigit(c)) {
      size_t j = i;
      while (j < n && (std::isdigit((unsigned char)s[j]) || s[j] == '.')) ++j;
      t.kind = SqlToken::Number;
      t.text = t.value = s.substr(i, j - i);
      i = j;
    } else if (word_start(c)) {
      size_t j = i;
      while (j < n && word_char(s[j])) ++j;
      t.kind = SqlToken::Word;
      t.text = s.substr(i, j - i);
      t.value = t.text;
      i = j;
    } else {
      t.kind = SqlToken::Punct;
      t.text = t.value = std::string(1, char(c));
      ++i;
    }
    out.push_back(std::move(t));
  }
  return out;
}

// Reserved words get message 156 with the spelling as typed. Strings and quoted identifiers show
// their unescaped value and every other token shows its text, so [a b] is shown as a b.
SqlMessage syntax_error_near(const SqlToken& t) {
  if (t.kind == SqlToken::Word && reserved().count(ascii_upper(t.text)))
    return {156, 15, 1, "Incorrect syntax near the keyword '" + t.text + "'."};
  std::string shown = t.kind == SqlToken::String || t.kind == SqlToken::QuotedId ? t.value : t.text;
  return {102, 15, 1, "Incorrect syntax near '" + shown + "'."};
}

namespace {

// Recursive-descent parser over one token vector. accept_* and expect_* move the cursor only on a
// match. Every statement method returns false after fail() or db_name has set error_, and callers
// pass that false up unchanged.
class Parser {
 public:
  explicit Parser(std::vector<SqlToken> toks) : t_(std::move(toks)) {}

  // Statements may be separated by any number of ';' or by nothing at all. The first failing
  // statement ends the run and clears the statements parsed before it, so a batch either yields
  // all its statements or exactly one error.
  ParsedBatch run() {
    ParsedBatch b;
    while (!at_end()) {
      if (is_punct(";")) {
        ++i_;
        continue;
      }
      Statement st;
      if (!statement(st)) {
        b.statements.clear();
        b.errors.push_back(error_);
        return b;
      }
      b.statements.push_back(std::move(st));
    }
    return b;
  }

 private:
  const SqlToken& cur() const {
    static const SqlToken end{};
    // Past the end this returns a shared default token whose kind is End, so callers may read
    // cur() before testing at_end().
    return i_ < t_.size() ? t_[i_] : end;
  }
  bool at_end() const { return i_ >= t_.size(); }
  bool is_kw(const char* kw) const { return !at_end() && cur().kind == SqlToken::Word && iequals(cur().text, kw); }
  bool is_punct(const char* p) const { return !at_end() && cur().kind == SqlToken::Punct && cur().text == p; }
  bool accept_kw(const char* kw) {
    if (is_kw(kw)) {
      ++i_;
      return true;
    }
    return false;
  }
  bool accept_punct(const char* p) {
    if (is_punct(p)) {
      ++i_;
      return true;
    }
    return false;
  }

  // SQL Server names the offending token, or the last one at the end.
  bool fail() {
    // At the end of the input the last token is named, but a reserved last word gets the plain
    // message instead of the keyword one. For example, BACKUP DATABASE with nothing after it gives
    // Incorrect syntax near 'DATABASE'. An empty token list names ''. fail() always returns false
    // so it can close a || or && chain.
    if (at_end()) {
      error_ = t_.empty() ? SqlMessage{102, 15, 1, "Incorrect syntax near ''."} : syntax_error_near(t_.back());
      if (!t_.empty() && error_.number == 156) error_ = {102, 15, 1, "Incorrect syntax near '" + t_.back().text + "'."};
    } else {
      error_ = syntax_error_near(cur());
    }
    return false;
  }
  // expect_* is accept_* that records a syntax error on a mismatch, for tokens that must be
  // present.
  bool expect_kw(const char* kw) { return accept_kw(kw) || fail(); }
  bool expect_punct(const char* p) { return accept_punct(p) || fail(); }

  // An identifier is either a quoted identifier with any content or a bare word that is not
  // reserved; out receives the unquoted value. So USE [select] is accepted where USE select fails.
  bool identifier(std::string& out) {
    if (at_end()) return fail();
    const auto& t = cur();
    if (t.kind == SqlToken::QuotedId || (t.kind == SqlToken::Word && !reserved().count(ascii_upper(t.text)))) {
      out = t.value;
      ++i_;
      return true;
    }
    return fail();
  }

  bool string_lit(std::string& out) {
    if (!at_end() && cur().kind == SqlToken::String) {
      out = cur().value;
      ++i_;
      return true;
    }
    return fail();
  }

  // Ends open-ended statements at the next statement keyword when no ';' is written.
  bool at_statement_start() const {
    return !at_end() && cur().kind == SqlToken::Word && statement_starts().count(ascii_upper(cur().text));
  }

  void set_text(Statement& st, size_t first) {
    // Rebuild the statement text from its tokens (for the log and messages).
    std::string s;
    // Only the tokens' written text survives, so spacing and comments are lost. For example,
    // SELECT  1 -- x becomes SELECT 1.
    for (size_t k = first; k < i_ && k < t_.size(); ++k) {
      if (!s.empty()) s += ' ';
      s += t_[k].text;
    }
    st.text = s;
  }

  // Dispatches on the first word. Most branches consume their keyword first; BEGIN, COMMIT and
  // ROLLBACK are only peeked at, because tran_stmt must see which one it is. Text is recorded only
  // for a statement that parsed.
  bool statement(Statement& st) {
    size_t first = i_;
    bool ok;
    if (accept_kw("SET"))
      ok = set_stmt(st);
    else if (accept_kw("USE"))
      ok = use_stmt(st);
    else if (accept_kw("SELECT"))
      ok = select_stmt(st);
    else if (accept_kw("BACKUP"))
      ok = backup_stmt(st);
    else if (accept_kw("RESTORE"))
      ok = restore_stmt(st);
    else if (is_kw("BEGIN") || is_kw("COMMIT") || is_kw("ROLLBACK"))
      ok = tran_stmt(st);
    else if (accept_kw("EXEC") || accept_kw("EXECUTE"))
      ok = exec_stmt(st);
    else
      return fail();
    if (ok) set_text(st, first);
    return ok;
  }

  // SET takes one option word, then swallows the tokens up to ';', the end or the next statement
  // keyword, and needs at least one of them. Neither the option nor its value is kept; for
  // example, SET NOCOUNT ON consumes NOCOUNT and ON.
  bool set_stmt(Statement& st) {
    st.kind = Statement::Set;
    if (at_end() || cur().kind != SqlToken::Word) return fail();
    ++i_;
    size_t n = 0;
    while (!at_end() && !is_punct(";") && !at_statement_start()) {
      ++i_;
      ++n;
    }
    if (n == 0) return fail();
    return true;
  }

  bool use_stmt(Statement& st) {
    st.kind = Statement::Use;
    return identifier(st.db);
  }

  // BEGIN needs TRAN, TRANSACTION or WORK after it; COMMIT and ROLLBACK take one optionally. A
  // transaction name written after these words is not consumed here and fails as the start of the
  // next statement.
  bool tran_stmt(Statement& st) {
    st.kind = Statement::Transaction;
    bool begin = accept_kw("BEGIN");
    if (!begin) ++i_;  // COMMIT or ROLLBACK
    bool tran = accept_kw("TRAN") || accept_kw("TRANSACTION") || accept_kw("WORK");
    if (begin && !tran) return fail();
    return true;
  }

  // The procedure name joins dot-separated identifiers, so dbo.[my proc] gives dbo.my proc. Any
  // arguments are skipped up to ';', the end or the next statement keyword.
  bool exec_stmt(Statement& st) {
    st.kind = Statement::Exec;
    std::string part;
    if (!identifier(part)) return false;
    st.proc = part;
    while (accept_punct(".")) {
      if (!identifier(part)) return false;
      st.proc += "." + part;
    }
    while (!at_end() && !is_punct(";") && !at_statement_start()) ++i_;
    return true;
  }

  // Each branch consumes exactly one token or one small group. Only three system variables are
  // known, and any other variable fails. A number is read with atoll, which stops at the first
  // dot, so 1.5 becomes 1. DB_NAME needs an empty argument list. Any other non-reserved word or
  // quoted identifier becomes a Name item with both text and column_name set to its value.
  bool select_item(SelectItem& it) {
    const auto& t = cur();
    if (at_end()) return fail();
    if (accept_punct("*")) {
      it.kind = SelectItem::Star;
      return true;
    }
    if (t.kind == SqlToken::Variable) {
      std::string v = t.value;
      if (v == "@@VERSION")
        it.kind = SelectItem::Version;
      else if (v == "@@SPID")
        it.kind = SelectItem::Spid;
      else if (v == "@@SERVERNAME")
        it.kind = SelectItem::ServerName;
      else
        return fail();
      ++i_;
      return true;
    }
    if (t.kind == SqlToken::Number) {
      it.kind = SelectItem::IntLit;
      it.number = std::atoll(t.text.c_str());
      ++i_;
      return true;
    }
    if (t.kind == SqlToken::String) {
      it.kind = SelectItem::StrLit;
      it.text = t.value;
      ++i_;
      return true;
    }
    if (t.kind == SqlToken::Word && iequals(t.text, "DB_NAME")) {
      ++i_;
      if (!expect_punct("(") || !expect_punct(")")) return false;
      it.kind = SelectItem::DbName;
      return true;
    }
    if (t.kind == SqlToken::Word || t.kind == SqlToken::QuotedId) {
      if (t.kind == SqlToken::Word && reserved().count(ascii_upper(t.text))) return fail();
      it.column_name = t.value;
      it.text = t.value;
      it.kind = SelectItem::Name;  // resolved against the table later
      ++i_;
      return true;
    }
    return fail();
  }

  // Items are separated by commas. Each item may be followed by AS and then a word, quoted
  // identifier or string, or by a bare non-reserved word; that token becomes the output column
  // name, as in SELECT 1 AS one or SELECT name n.
  bool select_stmt(Statement& st) {
    st.kind = Statement::Select;
    do {
      SelectItem it;
      if (!select_item(it)) return false;
      if (accept_kw("AS")) {
        if (at_end() ||
            (cur().kind != SqlToken::Word && cur().kind != SqlToken::QuotedId && cur().kind != SqlToken::String))
          return fail();
        it.column_name = cur().value;
        ++i_;
      } else if (!at_end() && (cur().kind == SqlToken::QuotedId ||
                               (cur().kind == SqlToken::Word && !reserved().count(ascii_upper(cur().text))))) {
        it.column_name = cur().value;
        ++i_;
      }
      st.items.push_back(std::move(it));
    } while (accept_punct(","));
    // FROM takes up to three dot-separated parts, and an empty middle part, as in
    // master..sysdatabases, is stored as an empty string. Only the last part is kept as the table,
    // and the first part as the database when all three are given. from_text joins the written
    // tokens without spaces, for use in messages.
    if (accept_kw("FROM")) {
      st.has_from = true;
      size_t first = i_;
      std::vector<std::string> parts;
      std::string p;
      if (!identifier(p)) return false;
      parts.push_back(p);
      while (accept_punct(".")) {
        if (is_punct(".")) {
          parts.push_back("");
          continue;
        }
        if (!identifier(p)) return false;
        parts.push_back(p);
      }
      // A name of four or more parts, such as a.b.c.d, fails with a syntax error on the token that
      // follows it.
      if (parts.size() > 3) return fail();
      st.from_table = parts.back();
      if (parts.size() == 3) st.from_db = parts[0];
      for (size_t k = first; k < i_; ++k) st.from_text += t_[k].text;
      // ORDER BY is checked for form only. Each key is a column number or an identifier with an
      // optional ASC or DESC, and nothing about the order is stored.
      if (accept_kw("ORDER")) {
        if (!expect_kw("BY")) return false;
        do {
          std::string col;
          if (!at_end() && cur().kind == SqlToken::Number)
            ++i_;
          else if (!identifier(col))
            return false;
          if (!accept_kw("ASC")) accept_kw("DESC");
        } while (accept_punct(","));
      }
    }
    // A SELECT must end at ';', at the end of input or at a statement keyword, so trailing clauses
    // such as WHERE are syntax errors.
    if (!at_end() && !is_punct(";") && !at_statement_start()) return fail();
    return true;
  }

  bool db_name(Statement& st) {
    // A variable as the database name gets message 137 with state 2 instead of a syntax error.
    if (!at_end() && cur().kind == SqlToken::Variable) {
      error_ = {137, 15, 2, "Must declare the scalar variable \"" + cur().text + "\"."};
      return false;
    }
    return identifier(st.db);
  }

  // DISK must be followed by '=' and a string literal; st.disk receives the unescaped path.
  bool disk_clause(Statement& st) {
    if (!expect_kw("DISK") || !expect_punct("=")) return false;
    return string_lit(st.disk);
  }

  // WITH option [= value] [, ...]; MOVE 'a' TO 'b' is accepted and ignored.
  bool with_options(Statement& st) {
    // Without WITH there are no options and the call succeeds. With it, at least one option word
    // must follow. A value after '=' may be any non-Punct token. FORMAT counts as INIT, and the
    // later of INIT and NOINIT wins. STATS alone means 10, FILE without a value leaves file
    // unchanged, and unknown options are ignored.
    if (!accept_kw("WITH")) return true;
    do {
      if (at_end() || cur().kind != SqlToken::Word) return fail();
      std::string opt = ascii_upper(cur().text);
      ++i_;
      if (opt == "MOVE") {
        std::string a, b;
        if (!string_lit(a) || !expect_kw("TO") || !string_lit(b)) return false;
        continue;
      }
      std::string value;
      bool has_value = false;
      if (accept_punct("=")) {
        if (at_end() || cur().kind == SqlToken::Punct) return fail();
        value = cur().value;
        has_value = true;
        ++i_;
      }
      if (opt == "INIT" || opt == "FORMAT")
        st.init = true;
      else if (opt == "NOINIT")
        st.init = false;
      else if (opt == "REPLACE")
        st.replace = true;
      else if (opt == "STATS")
        st.stats = has_value ? std::atoi(value.c_str()) : 10;
      else if (opt == "FILE" && has_value)
        st.file = std::atoi(value.c_str());
    } while (accept_punct(","));
    return true;
  }

  // LOG or DATABASE, then a database name, TO DISK = 'path' and options. STATS outside 1..100 is
  // reset to 10, so STATS = 0 or STATS = 250 both become 10. The statement must then end, as a
  // SELECT does.
  bool backup_stmt(Statement& st) {
    if (accept_kw("LOG"))
      st.kind = Statement::BackupLog;
    else if (expect_kw("DATABASE"))
      st.kind = Statement::Backup;
    else
      return false;
    if (!db_name(st) || !expect_kw("TO") || !disk_clause(st)) return false;
    if (is_punct(",")) return fail();  // striped backups are not supported
    if (!with_options(st)) return false;
    if (st.stats <= 0 || st.stats > 100) st.stats = 10;
    if (!at_end() && !is_punct(";") && !at_statement_start()) return fail();
    return true;
  }

  // RESTORE VERIFYONLY names no database, while RESTORE DATABASE requires one. Both then need FROM
  // DISK = 'path' and follow the same comma, option, STATS and ending rules as BACKUP.
  bool restore_stmt(Statement& st) {
    if (accept_kw("VERIFYONLY")) {
      st.kind = Statement::RestoreVerify;
    } else {
      if (!expect_kw("DATABASE")) return false;
      st.kind = Statement::Restore;
      if (!db_name(st)) return false;
    }
    if (!expect_kw("FROM") || !disk_clause(st)) return false;
    if (is_punct(",")) return fail();
    if (!with_options(st)) return false;
    if (st.stats <= 0 || st.stats > 100) st.stats = 10;
    if (!at_end() && !is_punct(";") && !at_statement_start()) return fail();
    return true;
  }

  // The batch's tokens, the index of the next unread token and the message set by the most recent
  // failure.
  std::vector<SqlToken> t_;
  size_t i_ = 0;
  SqlMessage error_;
};

}  // namespace

// Tokenizer errors end the parse before the Parser runs, so an unclosed quote reports only its two
// messages and yields no statements.
ParsedBatch parse_batch(const std::string& text) {
  ParsedBatch b;
  auto toks = tokenize(text, b.errors);
  if (!b.errors.empty()) return b;
  return Parser(std::move(toks)).run();
}

}  // namespace standin
