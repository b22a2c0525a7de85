// Looks at the running backup program from outside, as a user would see it.
//   program_probe log    prints the activity log box's text (UTF-8)
//   program_probe tick [TITLE]
//                        posts the backup timer's tick to the window (or to
//                        the window titled TITLE, e.g. the benchmark's chain
//                        client) and prints the moment it did so
//                        (microseconds since 1970, UTC)
// Exit code 1 when the program's window is not there.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "ui/ui.h"
#include "win32/window_messages.h"
#include "probe/wall_clock.h"
#include "tests/support/win32/window_finders.h"

namespace {

std::string Utf8(const std::wstring& wide) {
  if (wide.empty()) return "";
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &out[0], n, nullptr, nullptr);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc >= 2 ? argv[1] : "";
  if (!(mode == "log" && argc == 2) && !(mode == "tick" && argc <= 3)) {
    std::fprintf(stderr, "usage: program_probe log|tick [TITLE]\n");
    return 2;
  }
  const char* title = argc == 3 ? argv[2] : kWindowTitle;
  HWND window = FindTopLevelWindow(title);
  if (!window) {
    std::fprintf(stderr, "program_probe: no window titled %s\n", title);
    return 1;
  }
  if (mode == "tick") {
    const long long at = NowUs();
    if (!PostMessageA(window, WM_TIMER, ControlId(Control::时钟1), 0)) return 1;
    std::printf("%lld\n", at);
    return 0;
  }
  HWND log = GetDlgItem(window, ControlId(Control::编辑框5));
  if (!log) {
    std::fprintf(stderr, "program_probe: the window has no activity log box\n");
    return 1;
  }
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(log, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 10000, &length)) return 1;
  std::wstring text(length + 1, L'\0');
  DWORD_PTR got = 0;
  if (!SendMessageTimeoutW(log, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(&text[0]), SMTO_ABORTIFHUNG, 10000,
                           &got))
    return 1;
  text.resize(got);
  const std::string out = Utf8(text);
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
