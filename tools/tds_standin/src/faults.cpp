/*
 * Parses the test fault file into lists and answers questions about them: the rate and the
 * percent-triggered faults for a database, refused logins, and unwritable or disk-full Windows
 * paths. Each line is a keyword followed by fields. Blank lines and '#' lines are skipped, and
 * lines that cannot be read are kept in problems instead of being dropped silently. load_faults
 * gives no faults for an empty path or a file it cannot open.
 */
#include "faults.h"

#include <fstream>
#include <sstream>

#include "storage.h"
#include "text.h"

namespace standin {

// "*" matches any database. Otherwise names compare after fold_name.
static bool db_matches(const std::string& pattern, const std::string& db) {
  return pattern == "*" || fold_name(pattern) == fold_name(db);
}

// Example: "c:/Backups" and "C:\BACKUPS" both become "C:\BACKUPS".
static std::string norm_path(std::string p) {
  for (auto& c : p)
    if (c == '/') c = '\\';
  return ascii_upper(p);
}

// This is a plain character prefix, so "C:\BACK" also matches "C:\BACKUPS\x.bak", and an empty
// prefix matches every path.
bool path_has_prefix(const std::string& path, const std::string& prefix) {
  std::string a = norm_path(path), b = norm_path(prefix);
  return a.compare(0, b.size(), b) == 0;
}

uint64_t Faults::rate_for(const std::string& db) const {
  uint64_t r = 0;
  for (const auto& x : rates)
    if (db_matches(x.db, db)) r = x.bytes_per_second;  // the last matching line wins
  return r;
}

std::vector<Faults::AtPercent> Faults::at(const std::vector<AtPercent>& list, const std::string& db) const {
  std::vector<AtPercent> out;
  for (const auto& x : list)
    if (db_matches(x.db, db)) out.push_back(x);
  return out;
}

bool Faults::refuses(const std::string& user) const {
  for (const auto& u : refuse_logins)
    if (u == "*" || iequals(u, user)) return true;
  return false;
}

bool Faults::is_unwritable(const std::string& p) const {
  for (const auto& u : unwritable)
    if (path_has_prefix(p, u)) return true;
  return false;
}

// Here the first matching line wins, unlike rate_for. An empty prefix matches any path.
std::optional<int> Faults::disk_full_at(const std::string& p) const {
  for (const auto& d : disk_full)
    if (d.prefix.empty() || path_has_prefix(p, d.prefix)) return d.percent;
  return std::nullopt;
}

// Takes the remainder of the line with the outer spaces, tabs and the trailing CR removed, keeping
// inner spaces so paths with spaces work.
static std::string rest_of(std::istringstream& in) {
  std::string rest;
  std::getline(in, rest);
  size_t a = rest.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  size_t b = rest.find_last_not_of(" \t\r");
  return rest.substr(a, b - a + 1);
}

Faults parse_faults(const std::string& text) {
  Faults f;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    std::istringstream in(line);
    std::string kw;
    in >> kw;
    bool ok = true;
    if (kw == "rate") {
      Faults::Rate r;
      ok = bool(in >> r.db >> r.bytes_per_second);
      if (ok) f.rates.push_back(r);
    } else if (kw == "pause" || kw == "drop" || kw == "error" || kw == "restart") {
      Faults::AtPercent a;
      ok = bool(in >> a.db >> a.percent);
      // pause needs a seconds field but restart does not. Example: "pause db 50" goes to problems,
      // while "restart db 50" is kept with 0 seconds.
      if (ok && (kw == "pause" || kw == "restart")) {
        if (!(in >> a.seconds)) {
          a.seconds = 0;
          ok = kw == "restart";
        }
      }
      if (ok) {
        auto& list = kw == "pause" ? f.pauses : kw == "drop" ? f.drops : kw == "error" ? f.errors : f.restarts;
        list.push_back(a);
      }
    } else if (kw == "refuse-logins") {
      std::string who;
      // refuse-logins with no name refuses every user.
      if (!(in >> who)) who = "*";
      f.refuse_logins.push_back(who);
    } else if (kw == "disk-full") {
      Faults::DiskFull d;
      ok = bool(in >> d.percent);
      if (ok) {
        d.prefix = rest_of(in);
        // "*" is stored as the empty prefix, which matches every path.
        if (d.prefix == "*") d.prefix.clear();
        f.disk_full.push_back(d);
      }
    } else if (kw == "unwritable") {
      std::string p = rest_of(in);
      ok = !p.empty();
      if (ok) f.unwritable.push_back(p);
    } else {
      ok = false;
    }
    if (!ok) f.problems.push_back(line);
  }
  return f;
}

Faults load_faults(const std::string& path) {
  if (path.empty()) return {};
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::stringstream ss;
  ss << in.rdbuf();
  return parse_faults(ss.str());
}

}  // namespace standin
