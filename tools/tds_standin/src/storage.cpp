/*
 * Keeps the database catalog and the data files in one folder, and maps Windows drive paths onto
 * local folders. open creates the folder, reads catalog.tsv, adds the four system databases if
 * they are missing, writes a generated seed file for each database that has none and rewrites the
 * catalog. Every catalog and seed write goes to a temporary file that is then renamed into place.
 * One mutex guards the database list, the per-dbid counts of users and running backups, and the
 * names under restore. enter pairs with leave and begin_backup with end_backup, while
 * begin_restore's claim lasts until finish_restore or abort_restore.
 */
#include "storage.h"

#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "text.h"

namespace standin {

// Size of the seed file written at open for a database that has no file, here 262144 bytes.
constexpr uint64_t kSystemDbBytes = 256 * 1024;

// Trailing slashes are removed, except for a lone '/'. The drive letter is stored upper-case, and
// adding a letter again replaces its folder.
void DriveMap::add(char letter, const std::string& dir) {
  std::string d = dir;
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  drives_[char(std::toupper((unsigned char)letter))] = d;
}

// File names on the mapped drives are stored in the codeset of this process's
// locale, as Wine stores the names it creates: a server and a Wine program
// started under the same locale then see the same files.
static std::string to_locale_codeset(const std::string& utf8) {
  static const std::string codeset = [] {
    std::setlocale(LC_CTYPE, "");
    return std::string(nl_langinfo(CODESET));
  }();
  // Codesets that need no conversion return the input unchanged. If iconv cannot open the codeset
  // or fails, the UTF-8 bytes are used.
  if (codeset == "UTF-8" || codeset == "utf8" || codeset == "ANSI_X3.4-1968") return utf8;
  iconv_t cd = iconv_open(codeset.c_str(), "UTF-8");
  if (cd == (iconv_t)-1) return utf8;
  // The output buffer holds twice the input plus 16 bytes; a name needing more makes iconv fail,
  // and the UTF-8 name is then used.
  std::string out(utf8.size() * 2 + 16, '\0');
  char* in = const_cast<char*>(utf8.data());
  size_t inLeft = utf8.size(), outLeft = out.size();
  char* o = &out[0];
  size_t r = iconv(cd, &in, &inLeft, &o, &outLeft);
  iconv_close(cd);
  if (r == (size_t)-1) return utf8;
  out.resize(out.size() - outLeft);
  return out;
}

// Accepts only drive-absolute paths such as C:\x, with either kind of slash. '..' drops the
// previous part but never climbs above the root. Trailing dots and spaces are trimmed, empty parts
// vanish, and any control byte or one of <>:"|?* rejects the path. For example, c:/a/./b/../c.
// gives C:\a\c.
std::optional<std::string> normalize_windows_path(const std::string& w) {
  if (w.size() < 3 || w[1] != ':' || (w[2] != '\\' && w[2] != '/')) return std::nullopt;
  if (!std::isalpha((unsigned char)w[0])) return std::nullopt;
  std::vector<std::string> parts;
  size_t i = 3;
  while (i <= w.size()) {
    size_t j = w.find_first_of("\\/", i);
    if (j == std::string::npos) j = w.size();
    std::string name = w.substr(i, j - i);
    i = j + 1;
    if (name == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
    if (name.empty()) continue;  // "", "." and names of dots and spaces only
    for (unsigned char c : name)
      if (c < 0x20 || std::strchr("<>:\"|?*", c)) return std::nullopt;
    parts.push_back(std::move(name));
  }
  std::string out(1, char(std::toupper((unsigned char)w[0])));
  out += ":\\";
  for (size_t k = 0; k < parts.size(); ++k) out += (k ? "\\" : "") + parts[k];
  return out;
}

std::optional<std::string> DriveMap::to_local(const std::string& w) const {
  auto norm = normalize_windows_path(w);
  if (!norm) return std::nullopt;
  auto it = drives_.find((*norm)[0]);
  if (it == drives_.end()) return std::nullopt;
  std::string rest = norm->substr(3);
  std::replace(rest.begin(), rest.end(), '\\', '/');
  std::string base = it->second == "/" ? "" : it->second;
  // A bare drive gives the mapped folder itself, and a drive mapped to '/' avoids a doubled slash.
  // With D mapped to /srv, D:\b\x.bak gives /srv/b/x.bak, with the part after the folder converted
  // to the locale codeset.
  return rest.empty() ? (base.empty() ? "/" : base) : base + "/" + to_locale_codeset(rest);
}

std::string fold_name(const std::string& name) { return ascii_upper(name); }

// A valid name is at most 384 bytes and 128 UTF-16 units, contains no '/' or control byte, and is
// not '.' or '..'. It is used directly as a file name under the data folder.
bool Storage::valid_name(const std::string& name) {
  if (name.empty() || name.size() > 384 || name == "." || name == "..") return false;
  for (unsigned char c : name)
    if (c == '/' || c < 0x20) return false;
  return utf16_units(name) <= 128;
}

std::string Storage::file_for(const std::string& name) const { return dir_ + "/" + name + ".mdf"; }

// Fills buf with bytes [offset, offset+n) of a name's generated content. The seed is a hash of the
// name. Each 8-byte word depends only on the seed and its word index, so a buffer may start
// mid-word; offset 13, for example, begins at byte 5 of word 1.
void fill_seed(const std::string& name, uint64_t offset, char* buf, size_t n) {
  uint64_t seed = 1469598103934665603ull;
  for (unsigned char c : name) seed = (seed ^ c) * 1099511628211ull;
  // Each 8-byte word is a function of its position, so any range can be made.
  size_t i = 0;
  while (i < n) {
    uint64_t pos = (offset + i) / 8;
    uint64_t x = seed + pos * 0x9E3779B97F4A7C15ull;
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    x ^= x >> 31;
    size_t in_word = (offset + i) % 8;
    for (; in_word < 8 && i < n; ++in_word, ++i) buf[i] = char((x >> (8 * in_word)) & 0xFF);
  }
}

// Writes path.seed-tmp in 1 MiB chunks, looping on short writes and retrying on EINTR, then
// renames it over path, so path appears only once it is complete.
static bool write_seed_file(const std::string& path, const std::string& name, uint64_t bytes, std::string* err) {
  std::string tmp = path + ".seed-tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) {
    if (err) *err = tmp + ": " + std::strerror(errno);
    return false;
  }
  std::vector<char> buf(1 << 20);
  uint64_t off = 0;
  while (off < bytes) {
    size_t n = size_t(std::min<uint64_t>(buf.size(), bytes - off));
    fill_seed(name, off, buf.data(), n);
    size_t done = 0;
    while (done < n) {
      ssize_t w = ::write(fd, buf.data() + done, n - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        if (err) *err = tmp + ": " + std::strerror(errno);
        ::close(fd);
        return false;
      }
      done += size_t(w);
    }
    off += n;
  }
  ::close(fd);
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    if (err) *err = std::strerror(errno);
    return false;
  }
  return true;
}

bool Storage::open(std::string* err) {
  std::lock_guard<std::mutex> g(mu_);
  ::mkdir(dir_.c_str(), 0755);
  struct stat st;
  if (::stat(dir_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    if (err) *err = "data folder " + dir_ + " cannot be created";
    return false;
  }
  dbs_.clear();
  std::ifstream in(dir_ + "/catalog.tsv");
  std::string line;
  while (std::getline(in, line)) {
    auto tab = line.find('\t');
    if (tab == std::string::npos) continue;
    DbInfo d;
    d.dbid = std::atoi(line.substr(0, tab).c_str());
    d.name = line.substr(tab + 1);
    // Lines without a tab, with a dbid that is not positive, or with an invalid name are skipped.
    if (d.dbid <= 0 || !valid_name(d.name)) continue;
    d.path = file_for(d.name);
    dbs_.push_back(d);
  }
  const char* sys[] = {"master", "tempdb", "model", "msdb"};
  for (int i = 0; i < 4; ++i) {
    // A system database missing from the catalog gets dbid 1 to 4 in this order; one already
    // listed keeps its catalog dbid.
    if (!find_locked(sys[i])) dbs_.push_back({i + 1, sys[i], file_for(sys[i])});
  }
  std::sort(dbs_.begin(), dbs_.end(), [](const DbInfo& a, const DbInfo& b) { return a.dbid < b.dbid; });
  for (const auto& d : dbs_) {
    // next_dbid_ ends at least one above the largest dbid in the list, so new databases never
    // reuse a listed dbid.
    next_dbid_ = std::max(next_dbid_, d.dbid + 1);
    // Any database whose data file is missing, user databases included, gets a new seed file of
    // kSystemDbBytes.
    if (::stat(d.path.c_str(), &st) != 0 && !write_seed_file(d.path, d.name, kSystemDbBytes, err)) return false;
  }
  return save_catalog_locked(err);
}

bool Storage::seed(const std::string& name, uint64_t bytes, std::string* err) {
  std::lock_guard<std::mutex> g(mu_);
  if (!valid_name(name)) {
    if (err) *err = "invalid database name " + name;
    return false;
  }
  // Seeding a name that already exists, in any case, succeeds without touching its file.
  if (find_locked(name)) return true;
  DbInfo d{next_dbid_++, name, file_for(name)};
  if (!write_seed_file(d.path, name, bytes, err)) return false;
  dbs_.push_back(d);
  return save_catalog_locked(err);
}

// The caller holds mu_. The catalog is written in list order, and the stream is closed at the end
// of the inner block before the rename.
bool Storage::save_catalog_locked(std::string* err) {
  std::string tmp = dir_ + "/catalog.tsv.tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    for (const auto& d : dbs_) out << d.dbid << '\t' << d.name << '\n';
    if (!out) {
      if (err) *err = "cannot write " + tmp;
      return false;
    }
  }
  if (::rename(tmp.c_str(), (dir_ + "/catalog.tsv").c_str()) != 0) {
    if (err) *err = std::strerror(errno);
    return false;
  }
  return true;
}

std::vector<DbInfo> Storage::list() {
  std::lock_guard<std::mutex> g(mu_);
  return dbs_;
}

std::optional<DbInfo> Storage::find_locked(const std::string& name) {
  std::string key = fold_name(name);
  for (const auto& d : dbs_)
    if (fold_name(d.name) == key) return d;
  return std::nullopt;
}

std::optional<DbInfo> Storage::find(const std::string& name) {
  std::lock_guard<std::mutex> g(mu_);
  return find_locked(name);
}

// Returns Missing when no name matches case-insensitively, and Restoring while a restore holds the
// name. Otherwise it adds one to the dbid's user count, which leave later takes away.
Storage::Enter Storage::enter(const std::string& name, int& dbid, std::string& name_out) {
  std::lock_guard<std::mutex> g(mu_);
  auto d = find_locked(name);
  if (!d) return Enter::Missing;
  if (std::count(restoring_.begin(), restoring_.end(), fold_name(d->name))) return Enter::Restoring;
  state_[d->dbid].users++;
  dbid = d->dbid;
  name_out = d->name;
  return Enter::Ok;
}

void Storage::leave(int dbid) {
  if (dbid == 0) return;
  std::lock_guard<std::mutex> g(mu_);
  auto it = state_.find(dbid);
  if (it != state_.end() && it->second.users > 0) it->second.users--;
}

// Refuses a database whose name is under restore; otherwise it counts one more backup until
// end_backup.
Storage::Claim Storage::begin_backup(int dbid) {
  std::lock_guard<std::mutex> g(mu_);
  for (const auto& d : dbs_)
    if (d.dbid == dbid && std::count(restoring_.begin(), restoring_.end(), fold_name(d.name))) return Claim::Restoring;
  state_[dbid].backups++;
  return Claim::Ok;
}

void Storage::end_backup(int dbid) {
  std::lock_guard<std::mutex> g(mu_);
  if (state_[dbid].backups > 0) state_[dbid].backups--;
}

// The checks run in this order: a restore already holding the name gives InUse; a session
// restoring the database it is using gives InUseBySelf; any user or running backup gives InUse. A
// name not yet in the catalog can be claimed, so a new database can be restored.
Storage::Claim Storage::begin_restore(const std::string& name, int own_dbid) {
  std::lock_guard<std::mutex> g(mu_);
  std::string key = fold_name(name);
  if (std::count(restoring_.begin(), restoring_.end(), key)) return Claim::InUse;
  if (auto d = find_locked(name)) {
    const State& s = state_[d->dbid];
    if (own_dbid == d->dbid) return Claim::InUseBySelf;
    if (s.users > 0 || s.backups > 0) return Claim::InUse;
  }
  restoring_.push_back(key);
  return Claim::Ok;
}

void Storage::abort_restore(const std::string& name) {
  std::lock_guard<std::mutex> g(mu_);
  auto it = std::find(restoring_.begin(), restoring_.end(), fold_name(name));
  if (it != restoring_.end()) restoring_.erase(it);
}

// The claim is released first. The restored file is then renamed over the database's file, or onto
// a new file_for path for a new name, which is added to the catalog with the next dbid. If the
// rename fails, the restored file is removed.
bool Storage::finish_restore(const std::string& name, const std::string& restored, std::string* err) {
  std::lock_guard<std::mutex> g(mu_);
  auto it = std::find(restoring_.begin(), restoring_.end(), fold_name(name));
  if (it != restoring_.end()) restoring_.erase(it);
  auto d = find_locked(name);
  std::string target = d ? d->path : file_for(name);
  if (::rename(restored.c_str(), target.c_str()) != 0) {
    if (err) *err = std::strerror(errno);
    ::unlink(restored.c_str());
    return false;
  }
  if (!d) {
    dbs_.push_back({next_dbid_++, name, target});
    return save_catalog_locked(err);
  }
  return true;
}

// The name combines the process id, a counter raised on each call under the lock and the tag, so
// calls within one process get distinct names.
std::string Storage::temp_path(const std::string& tag) {
  std::lock_guard<std::mutex> g(mu_);
  return dir_ + "/.restore-" + std::to_string(::getpid()) + "-" + std::to_string(++temp_counter_) + "-" + tag + ".tmp";
}

}  // namespace standin
