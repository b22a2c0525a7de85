// The program's window without the program: one ODBC connection, then a window
// with the same thirty controls (the program's own layout table), the same
// fonts, and the same system libraries loaded at start. The second yardstick
// for the program's start-up and memory: what is left between the two is the
// program's own doing.
//   usage: controls_window SERVER
// The window is titled "zelvar-bench-controls"; closing it ends the program.
#include <windows.h>

#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>
#include <shlobj.h>

#include <map>

#include "bench/yardstick.h"
#include "win32/layout.h"

namespace {

// The libraries the program imports: referenced so that they load at start
// as the program's do.
const void* const kImports[] = {
    reinterpret_cast<const void*>(&GetOpenFileNameA), reinterpret_cast<const void*>(&SHBrowseForFolderA),
    reinterpret_cast<const void*>(&Shell_NotifyIconA), reinterpret_cast<const void*>(&CoTaskMemFree),
    reinterpret_cast<const void*>(&RegOpenKeyExA)};

int CALLBACK FaceExists(const LOGFONTA*, const TEXTMETRICA*, DWORD, LPARAM found) {
  *reinterpret_cast<bool*>(found) = true;
  return 0;
}

bool FontInstalled(const char* face) {
  bool found = false;
  HDC dc = GetDC(nullptr);
  LOGFONTA lf = {};
  lf.lfCharSet = DEFAULT_CHARSET;
  lstrcpynA(lf.lfFaceName, face, LF_FACESIZE);
  EnumFontFamiliesExA(dc, &lf, FaceExists, reinterpret_cast<LPARAM>(&found), 0);
  ReleaseDC(nullptr, dc);
  return found;
}

HFONT MakeFont(const char* face) {
  return CreateFontA(-12, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                     CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, face);
}

const char* ClassOf(ControlKind kind) {
  switch (kind) {
    case ControlKind::Label:
      return "STATIC";
    case ControlKind::Edit:
    case ControlKind::SpinEdit:
    case ControlKind::Password:
    case ControlKind::LogEdit:
      return "EDIT";
    case ControlKind::Combo:
      return "COMBOBOX";
    default:
      return "BUTTON";
  }
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int) {
  volatile const void* keep = kImports[0];
  (void)keep;
  YardstickConnection connection(commandLine);
  if (!connection.connected()) return 1;

  INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_UPDOWN_CLASS | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&icc);
  WNDCLASSA wc = {};
  wc.lpfnWndProc = QuitWhenDestroyed;
  wc.hInstance = instance;
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = "ZelvarBenchControls";
  RegisterClassA(&wc);
  HWND window = CreateWindowA("ZelvarBenchControls", "zelvar-bench-controls",
                              WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, CW_USEDEFAULT, CW_USEDEFAULT,
                              kWindowWidth, kWindowHeight, nullptr, nullptr, instance, nullptr);
  const char* face = FontInstalled("微软雅黑")              ? "微软雅黑"
                     : FontInstalled("WenQuanYi Micro Hei") ? "WenQuanYi Micro Hei"
                                                            : "";
  HFONT faceFont = MakeFont(face);
  HFONT comboFont = MakeFont("");
  std::map<Control, HWND> made;
  for (const ControlDesign& d : MainWindowDesign()) {
    HWND parent = d.inGroup ? made[d.group] : window;
    const int height = d.kind == ControlKind::Combo ? 160 : d.height;
    DWORD style = WS_CHILD | WS_CLIPSIBLINGS | (d.kind == ControlKind::HiddenButton ? 0 : WS_VISIBLE);
    if (d.kind == ControlKind::GroupBox) style |= BS_GROUPBOX;
    if (d.kind == ControlKind::LogEdit) style |= WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL;
    if (d.kind == ControlKind::Combo) style |= WS_VSCROLL | CBS_DROPDOWN;
    HWND c = CreateWindowExA(0, ClassOf(d.kind), d.text, style, d.left, d.top, d.width, height, parent,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(ControlId(d.name))), instance, nullptr);
    made[d.name] = c;
    HFONT font = d.kind == ControlKind::Combo          ? comboFont
                 : d.kind == ControlKind::BrowseButton ? static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT))
                                                       : faceFont;
    SendMessageA(c, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    if (d.kind == ControlKind::SpinEdit)
      CreateWindowExA(0, UPDOWN_CLASSA, "", WS_CHILD | WS_VISIBLE, d.left + d.width, d.top, kSpinnerWidth, d.height,
                      parent, nullptr, instance, nullptr);
  }
  ShowWindow(window, SW_SHOW);
  RunMessages();
  DeleteObject(faceFont);
  DeleteObject(comboFont);
  return 0;
}
