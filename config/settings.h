// The settings the program keeps between runs: section "sql" of C:\windows\zvsql.ini.
#pragma once

#include <string>

class Settings {
 public:
  virtual ~Settings() = default;
  // Missing file, section or key and an empty value all give empty text.
  virtual std::string ReadSetting(const std::string& key) = 0;
  // 1 on success, 0 on failure; callers ignore it.
  virtual int WriteSetting(const std::string& key, const std::string& value) = 0;
};
