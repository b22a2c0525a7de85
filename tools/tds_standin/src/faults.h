// Faults a test asks for through a small text file, re-read before every
// login and statement.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace standin {

struct Faults {
  struct AtPercent {
    std::string db;  // "*" for every database
    int percent = 0;
    double seconds = 0;
  };
  struct Rate {
    std::string db;
    uint64_t bytes_per_second = 0;
  };
  struct DiskFull {
    int percent = 0;
    std::string prefix;  // empty: every path
  };
  std::vector<Rate> rates;
  std::vector<AtPercent> pauses, drops, errors, restarts;
  std::vector<DiskFull> disk_full;
  std::vector<std::string> unwritable;     // Windows path prefixes
  std::vector<std::string> refuse_logins;  // user names, or "*"
  std::vector<std::string> problems;       // lines that were not understood

  uint64_t rate_for(const std::string& db) const;  // 0: unlimited
  std::vector<AtPercent> at(const std::vector<AtPercent>& list, const std::string& db) const;
  bool refuses(const std::string& user) const;
  bool is_unwritable(const std::string& windows_path) const;
  std::optional<int> disk_full_at(const std::string& windows_path) const;
};

Faults parse_faults(const std::string& text);
Faults load_faults(const std::string& path);  // a missing file means no faults

// Case-insensitive prefix test on Windows paths ('/' and '\' alike).
bool path_has_prefix(const std::string& path, const std::string& prefix);

}  // namespace standin
