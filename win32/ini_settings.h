// Settings in a private-profile file through the platform's own functions; every
// call opens, reads or rewrites the file. No copy is kept in memory.
#pragma once

#include <string>

#include "config/settings.h"

extern const char kSettingsFile[];  // C:\windows\zvsql.ini

class IniSettings : public Settings {
 public:
  explicit IniSettings(std::string file = kSettingsFile) : file_(std::move(file)) {}
  std::string ReadSetting(const std::string& key) override;
  int WriteSetting(const std::string& key, const std::string& value) override;

 private:
  std::string file_;
};
