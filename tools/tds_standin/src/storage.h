// Databases on disk: one file per database under the data folder, a small
// catalog giving names and dbids, who is using which database, and the
// mapping of Windows drive letters to folders.
#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace standin {

// Resolves a Windows path as Windows does before it touches a disk: '/' and
// '\' alike, repeated separators collapsed, "." dropped, ".." taking back the
// component before it but never climbing above the drive's root, trailing
// dots and spaces of a name dropped. "d:/a//b/../c." -> "D:\a\c". nullopt
// for relative, UNC and device paths and for names with characters Windows
// refuses (<>:"|?* and control characters).
std::optional<std::string> normalize_windows_path(const std::string& windows_path);

class DriveMap {
 public:
  void add(char letter, const std::string& dir);
  // "D:\a\b" -> "<dir>/a/b", normalised as above, so the result is always
  // inside the mapped folder; nullopt for unmapped drives and the paths
  // normalize_windows_path refuses.
  std::optional<std::string> to_local(const std::string& windows_path) const;

 private:
  std::map<char, std::string> drives_;
};

struct DbInfo {
  int dbid = 0;
  std::string name;  // as created (UTF-8)
  std::string path;  // file under the data folder
};

class Storage {
 public:
  explicit Storage(std::string data_dir) : dir_(std::move(data_dir)) {}

  // Creates the folder, the system databases and the catalog when missing.
  bool open(std::string* err);
  // Creates a user database of `bytes` deterministic bytes unless it exists.
  bool seed(const std::string& name, uint64_t bytes, std::string* err);

  std::vector<DbInfo> list();
  std::optional<DbInfo> find(const std::string& name);  // case-insensitive
  const std::string& dir() const { return dir_; }
  static bool valid_name(const std::string& name);

  // A connection's current database (dbid 0: none).
  enum class Enter { Ok, Missing, Restoring };
  Enter enter(const std::string& name, int& dbid_out, std::string& name_out);
  void leave(int dbid);

  // Backups read the database file; a restore needs it to themselves.
  enum class Claim { Ok, Restoring, InUse, InUseBySelf };
  Claim begin_backup(int dbid);
  void end_backup(int dbid);
  // own_dbid: the restoring connection's current database.
  Claim begin_restore(const std::string& name, int own_dbid);
  // Moves the restored file into place (creating the database if new).
  bool finish_restore(const std::string& name, const std::string& restored_file, std::string* err);
  void abort_restore(const std::string& name);
  std::string temp_path(const std::string& tag);

 private:
  bool save_catalog_locked(std::string* err);
  std::string file_for(const std::string& name) const;
  std::optional<DbInfo> find_locked(const std::string& name);

  struct State {
    int users = 0;
    int backups = 0;
  };
  std::string dir_;
  std::mutex mu_;
  std::vector<DbInfo> dbs_;  // in dbid order
  std::map<int, State> state_;
  std::vector<std::string> restoring_;  // upper-cased names
  int next_dbid_ = 5;
  uint64_t temp_counter_ = 0;
};

std::string fold_name(const std::string& name);  // case-insensitive key

// Deterministic content for seeded databases.
void fill_seed(const std::string& name, uint64_t offset, char* buf, size_t n);

}  // namespace standin
