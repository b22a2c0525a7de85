/*
 * Writes the autostart command for the given run directory as a string value under the local
 * machine's Run key. It opens the key for writing, or creates it when opening fails; if both fail,
 * nothing is written and nothing is reported.
 */
#include "config/autostart.h"

#include <windows.h>

namespace {

const char kRunValue[] = "software\\microsoft\\windows\\CurrentVersion\\Run\\DAVO";

class RegistryKey {
 public:
  RegistryKey() = default;
  ~RegistryKey() {
    if (key_) RegCloseKey(key_);
  }
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;
  HKEY* out() { return &key_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

}  // namespace

void RegisterAutostart(const std::string& runDirectory) {
  const std::string whole = kRunValue;
  const size_t cut = whole.rfind('\\');
  // The split is at the last backslash: the part before it is the key path (ending in Run), and
  // the final segment is the value name.
  const std::string keyPath = whole.substr(0, cut), valueName = whole.substr(cut + 1);
  const std::string data = AutostartCommand(runDirectory);

  RegistryKey key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_WRITE, key.out()) != ERROR_SUCCESS &&
      RegCreateKeyA(HKEY_LOCAL_MACHINE, keyPath.c_str(), key.out()) != ERROR_SUCCESS)
    return;
  // The size counts the terminating null as well as the text.
  RegSetValueExA(key.get(), valueName.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                 static_cast<DWORD>(data.size() + 1));
}
