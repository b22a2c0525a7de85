#include "win32/ini_settings.h"

#include <windows.h>

#include <vector>

const char kSettingsFile[] = "C:\\windows\\zvsql.ini";

namespace {
const char kSection[] = "sql";
constexpr DWORD kValueBuffer = 10240;
}  // namespace

std::string IniSettings::ReadSetting(const std::string& key) {
  std::vector<char> buffer(kValueBuffer, '\0');
  DWORD n = GetPrivateProfileStringA(kSection, key.c_str(), nullptr, buffer.data(), kValueBuffer, file_.c_str());
  return std::string(buffer.data(), n);
}

int IniSettings::WriteSetting(const std::string& key, const std::string& value) {
  // An empty value is written as empty text so the key stays in the file.
  return WritePrivateProfileStringA(kSection, key.c_str(), value.c_str(), file_.c_str()) ? 1 : 0;
}
