/*
 * Runs the one top-level window: Load registers the class, creates the window with a pointer to
 * this object, builds every control from the design table, then runs the program's creation
 * handler before showing the window. WindowProc finds the object through the window's user data
 * and passes each message to Dispatch, which turns commands, spinner notices, timer ticks, tray
 * clicks and private queries into events or answers; group boxes are subclassed so their
 * children's notices reach the same place. The Ui methods read and write the controls, and
 * silenced_, shared by WriteText, ClearList and OnCommand, stops a write from raising a second
 * change event. After each handler it calls, Load checks whether hwnd_ is gone and stops early if
 * so.
 */
#include "win32/main_window.h"

#include <commctrl.h>

#include "app/events.h"
#include "win32/folder_browser.h"
#include "win32/layout.h"
#include "win32/message_box.h"
#include "win32/window_messages.h"

namespace {

const char kWindowClass[] = "ZelvarBackupMainWindow";
const char kPreferredFace[] = "微软雅黑";
const char kFallbackFace[] = "WenQuanYi Micro Hei";
// Stored on each group box as window properties so GroupProc, a static callback, can find the
// owning object and the procedure it replaced.
const char kGroupSelf[] = "ZelvarMainWindow";  // window property: the owner of a group box
const char kGroupProc[] = "ZelvarGroupProc";   // window property: its original procedure

constexpr COLORREF kGrey = RGB(128, 128, 128);
constexpr COLORREF kLogBackground = RGB(236, 236, 236);
constexpr COLORREF kComboText = RGB(255, 0, 0);
constexpr COLORREF kComboBackground = RGB(255, 255, 0);

// Enumeration callback: any family reported means the face exists; returning 0 stops the
// enumeration at the first match.
int CALLBACK FaceExists(const LOGFONTA*, const TEXTMETRICA*, DWORD, LPARAM found) {
  *reinterpret_cast<bool*>(found) = true;
  return 0;
}

// Asks the screen's device context for families with this face in any character set; found is set
// only if the callback ran at least once.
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

struct KindStyle {
  const char* cls;
  DWORD style;
  DWORD exStyle;
};

// Maps a design row to window class, style and extended style. No style carries WS_VISIBLE,
// because CreateControls shows the controls only after all of them exist and the group frames have
// been sent to the bottom. 编辑框4, 编辑框7 and 编辑框8 keep their selection visible without the focus.
KindStyle StyleOf(const ControlDesign& d) {
  const DWORD child = WS_CHILD | WS_CLIPSIBLINGS;
  switch (d.kind) {
    case ControlKind::GroupBox:
      return {"BUTTON", child | BS_GROUPBOX | BS_CENTER, 0};
    case ControlKind::Label:
      return {"STATIC", child | SS_LEFT | SS_CENTERIMAGE, 0};
    case ControlKind::Edit:
    case ControlKind::SpinEdit: {
      DWORD keep =
          (d.name == Control::编辑框4 || d.name == Control::编辑框7 || d.name == Control::编辑框8) ? ES_NOHIDESEL : 0;
      return {"EDIT", child | WS_TABSTOP | ES_LEFT | ES_AUTOHSCROLL | keep, WS_EX_CLIENTEDGE};
    }
    case ControlKind::Password:
      return {"EDIT", child | WS_TABSTOP | ES_LEFT | ES_AUTOHSCROLL | ES_PASSWORD, WS_EX_CLIENTEDGE};
    case ControlKind::LogEdit:
      return {"EDIT", child | WS_TABSTOP | WS_VSCROLL | ES_LEFT | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN,
              WS_EX_CLIENTEDGE};
    case ControlKind::Combo:
      return {"COMBOBOX", child | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWN | CBS_AUTOHSCROLL, 0};
    case ControlKind::Button:
    case ControlKind::BrowseButton:
    case ControlKind::HiddenButton:
      return {"BUTTON", child | WS_TABSTOP | BS_PUSHBUTTON | BS_CENTER, 0};
  }
  // Reached only for a kind value outside the enumeration.
  return {"STATIC", child, 0};
}

}  // namespace

// program_ gets a reference to this object while hwnd_ is still null; the window only exists once
// Load has run.
MainWindow::MainWindow(HINSTANCE instance, Settings& settings, std::string runDirectory)
    : instance_(instance), program_(*this, settings, std::move(runDirectory)) {}

// Destroying the window here sends WM_DESTROY, so the program's destroy handler runs while
// program_ still exists. The class is unregistered in the body, before the member icon owners
// release the icons it used.
MainWindow::~MainWindow() {
  if (hwnd_) DestroyWindow(hwnd_);
  UnregisterClassA(kWindowClass, instance_);
}

bool MainWindow::Load() {
  // The up-down class must be registered before CreateControls creates the spinner.
  INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_UPDOWN_CLASS | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&icc);

  WNDCLASSEXA wc = {};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = instance_;
  // Two images of the same icon resource, at the system's large and small sizes; the owners keep
  // them alive for as long as the class can use them.
  bigIcon_.reset(static_cast<HICON>(
      LoadImageA(instance_, kIconResource, IMAGE_ICON, GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0)));
  smallIcon_.reset(static_cast<HICON>(LoadImageA(instance_, kIconResource, IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                                 GetSystemMetrics(SM_CYSMICON), 0)));
  wc.hIcon = bigIcon_.get();
  wc.hIconSm = smallIcon_.get();
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = kWindowClass;
  RegisterClassExA(&wc);

  // Centres on the primary screen; for example, a 1920-wide screen gives left = (1920 - 670) / 2 =
  // 625.
  int left = (GetSystemMetrics(SM_CXSCREEN) - kWindowWidth) / 2;
  int top = (GetSystemMetrics(SM_CYSCREEN) - kWindowHeight) / 2;
  // this travels as the creation parameter; WindowProc picks it up on WM_NCCREATE, so hwnd_ is
  // already set before CreateWindowExA returns.
  HWND h = CreateWindowExA(0, kWindowClass, kWindowTitle, WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,
                           left, top, kWindowWidth, kWindowHeight, nullptr, nullptr, instance_, this);
  if (!h) return false;
  SendMessageA(h, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(wc.hIcon));
  SendMessageA(h, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(wc.hIconSm));
  SqlConnection::SetOwnerWindow(h);
  tray_ = std::make_unique<TrayIcon>(h);
  // The controls must exist before OnWindowCreated so that the creation handler can read and write
  // them.
  CreateControls();

  // The handler may close the window, and WM_NCDESTROY then clears hwnd_. Each later step checks
  // for that and still returns true, so WinMain leaves quietly through Exists().
  OnWindowCreated(program_);
  if (!hwnd_) return true;
  // WM_MOVE messages sent during creation were ignored; from here on they raise the position
  // event.
  positionEvents_ = true;
  // A window that is to come up minimised is first shown by the show below;
  // shown here it would flash up in the normal state before it minimises.
  if (IsWindowVisible(hwnd_) || storedPosition_ != kStateMinimised) ::OnPositionChanged(*this);
  if (!hwnd_) return true;
  ShowByStoredPosition();
  // Lets the first SetWindowVisible(true) show the window by its stored state; later calls show it
  // plainly.
  loadingCompleted_ = true;
  return true;
}

void MainWindow::CreateControls() {
  // Prefers the first installed face; with neither installed, an empty face name leaves the choice
  // to the font mapper.
  const char* face = FontInstalled(kPreferredFace)  ? kPreferredFace
                     : FontInstalled(kFallbackFace) ? kFallbackFace
                                                    : nullptr;
  faceFont_ = OwnedFont(MakeFont(face ? face : ""));
  // The combo box always uses the mapper's default face, whichever faces are installed.
  comboFont_ = OwnedFont(MakeFont(""));
  logBrush_ = OwnedBrush(CreateSolidBrush(kLogBackground));
  comboBrush_ = OwnedBrush(CreateSolidBrush(kComboBackground));

  for (const ControlDesign& d : MainWindowDesign()) {
    KindStyle ks = StyleOf(d);
    // controls_[d.group] is already filled because each group box row comes first; a row placed
    // before its group would make operator[] insert a null parent.
    HWND parent = d.inGroup ? controls_[d.group] : hwnd_;
    // For example, the combo's row is 23 tall, but the combo is created 160 tall, because a
    // drop-down combo's window height sets how far its list opens.
    int height = d.kind == ControlKind::Combo ? 160 : d.height;  // including the dropped list
    HWND c = CreateWindowExA(ks.exStyle, ks.cls, d.text, ks.style, d.left, d.top, d.width, height, parent,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(ControlId(d.name))), instance_, nullptr);
    controls_[d.name] = c;
    if (d.kind == ControlKind::Combo) SetWindowTextA(c, d.text);                // a combo ignores its creation text
    // The class compare catches all four edit kinds (Edit, SpinEdit, Password, LogEdit), because
    // StyleOf gives each of them the EDIT class.
    if (std::string(ks.cls) == "EDIT") SendMessageA(c, EM_SETLIMITTEXT, 0, 0);  // the platform's own maximum
    // Browse buttons use the stock GUI font; stock objects are not owned, so they need no release.
    HFONT font = d.kind == ControlKind::Combo          ? comboFont_.get()
                 : d.kind == ControlKind::BrowseButton ? static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT))
                                                       : faceFont_.get();
    SendMessageA(c, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    if (d.kind == ControlKind::GroupBox) {
      // Notifications of the controls inside a group box go to the window.
      SetPropA(c, kGroupSelf, this);
      // The procedure returned by SetWindowLongPtrA is kept so that GroupProc can forward to it
      // and put it back on WM_NCDESTROY.
      SetPropA(c, kGroupProc,
               reinterpret_cast<HANDLE>(SetWindowLongPtrA(c, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(GroupProc))));
    }
    if (d.kind == ControlKind::SpinEdit) {
      // The spinner sits just right of its box in the same parent: for 编辑框6 at left 72 and width
      // 72, it starts at x 144 and is 18 wide. It has no buddy, so OnSpin updates the box itself.
      spinner_ = CreateWindowExA(0, UPDOWN_CLASSA, "", WS_CHILD | WS_CLIPSIBLINGS, d.left + d.width, d.top,
                                 kSpinnerWidth, d.height, parent, nullptr, instance_, nullptr);
      SendMessageA(spinner_, UDM_SETRANGE32, 0, 100);
      SetWindowPos(spinner_, nullptr, d.left + d.width, d.top, kSpinnerWidth, d.height, SWP_NOZORDER | SWP_NOACTIVATE);
    }
  }
  // The group frames lie under the window-level controls drawn inside them.
  SetWindowPos(controls_[Control::分组框1], HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  SetWindowPos(controls_[Control::分组框2], HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  // Hidden-button rows are created but never shown here.
  for (const ControlDesign& d : MainWindowDesign())
    if (d.kind != ControlKind::HiddenButton) ShowWindow(controls_[d.name], SW_SHOWNA);
  ShowWindow(spinner_, SW_SHOWNA);
}

// Null for a control that was not created from the design table, for example the timers.
HWND MainWindow::ControlHandle(Control c) const {
  auto it = controls_.find(c);
  return it == controls_.end() ? nullptr : it->second;
}

// Reverse lookup by a linear scan of the map; on false *c is left untouched, so the result must be
// checked before c is used.
bool MainWindow::ControlFromHandle(HWND h, Control* c) const {
  for (const auto& [name, handle] : controls_)
    if (handle == h) {
      *c = name;
      return true;
    }
  return false;
}

// Only the minimised and maximised states have their own show command; normal and centred both get
// a plain show.
void MainWindow::ShowByStoredPosition() {
  if (storedPosition_ == kStateMinimised)
    ShowWindow(hwnd_, SW_SHOWMINIMIZED);
  else if (storedPosition_ == kStateMaximised)
    ShowWindow(hwnd_, SW_SHOWMAXIMIZED);
  else
    ShowWindow(hwnd_, SW_SHOW);
}

// ---------------------------------------------------------------- messages

LRESULT CALLBACK MainWindow::WindowProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  // WM_NCCREATE is the first message that carries the creation parameter; messages that arrive
  // before it find no user data and go to the default procedure.
  if (msg == WM_NCCREATE) {
    auto* self = static_cast<MainWindow*>(reinterpret_cast<CREATESTRUCTA*>(lp)->lpCreateParams);
    self->hwnd_ = h;
    SetWindowLongPtrA(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrA(h, GWLP_USERDATA));
  if (!self) return DefWindowProcA(h, msg, wp, lp);
  LRESULT r = self->Dispatch(msg, wp, lp);
  // After the last message the pointer is cleared so that no later message reaches the object, and
  // the null hwnd_ tells Load, Exists and PreTranslateMessage that the window is gone.
  if (msg == WM_NCDESTROY) {
    SetWindowLongPtrA(h, GWLP_USERDATA, 0);
    self->hwnd_ = nullptr;
  }
  return r;
}

// Forwards the children's notices and colour requests to the main window and returns its answer
// unchanged, so controls inside a group box are handled like those placed directly on the window.
LRESULT CALLBACK MainWindow::GroupProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  auto* self = static_cast<MainWindow*>(GetPropA(h, kGroupSelf));
  auto original = reinterpret_cast<WNDPROC>(GetPropA(h, kGroupProc));
  switch (msg) {
    case WM_COMMAND:
    case WM_NOTIFY:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
      if (self && self->hwnd_) return SendMessageA(self->hwnd_, msg, wp, lp);
      break;
    // On its last message the group box gets its original procedure back and loses both
    // properties; the call below still goes through the saved original.
    case WM_NCDESTROY:
      SetWindowLongPtrA(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(original));
      RemovePropA(h, kGroupSelf);
      RemovePropA(h, kGroupProc);
      break;
  }
  return CallWindowProcA(original, h, msg, wp, lp);
}

LRESULT MainWindow::Dispatch(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_MOVE:
      if (positionEvents_) ::OnPositionChanged(*this);
      return 0;
    case WM_COMMAND:
      // LOWORD is the control id and HIWORD the notification code.
      OnCommand(LOWORD(wp), HIWORD(wp));
      return 0;
    case WM_NOTIFY: {
      auto* hdr = reinterpret_cast<NMHDR*>(lp);
      // Only the one spinner is handled; other notices return 0.
      if (hdr->hwndFrom == spinner_ && hdr->code == UDN_DELTAPOS) {
        // A positive iDelta counts as up. Returning nonzero cancels the up-down's own change of
        // position.
        OnSpin(reinterpret_cast<NMUPDOWN*>(lp)->iDelta > 0);
        return 1;  // the box's text is the spinner's only state
      }
      return 0;
    }
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
      return OnControlColour(msg, reinterpret_cast<HDC>(wp), reinterpret_cast<HWND>(lp));
    case WM_TIMER:
      // The timer ids are the two timers' ControlId values, the same ones SetPeriod passes to
      // SetTimer.
      for (Control timer : {Control::时钟1, Control::时钟2})
        if (wp == static_cast<WPARAM>(ControlId(timer))) Raise(timer, UiEvent::Tick);
      return 0;
    case kTrayCallbackMessage:
      // TrayEventCode returns 0 for mouse messages the program ignores.
      if (int code = TrayEventCode(lp)) OnTrayIcon(*this, code);
      return 0;
    case kComboSelectedMessage:
      Raise(Control::组合框1, UiEvent::ItemSelected);
      return 0;
    // Private query: wp picks the item and the return value is the answer. The tray tip comes back
    // as a global atom, or 0 when no tray object exists.
    case kQueryStateMessage:
      switch (wp) {
        case kQueryPeriod1:
          return Period(Control::时钟1);
        case kQueryPeriod2:
          return Period(Control::时钟2);
        case kQueryTrayShown:
          return tray_ && tray_->Shown();
        case kQueryTrayTipAtom:
          return tray_ ? GlobalAddAtomA(tray_->Tip().c_str()) : 0;
        case kQueryStoredPosition:
          return storedPosition_;
      }
      return 0;
    case WM_DESTROY:
      // The program's destroy handler runs while the controls still exist; after it, the tray
      // entry is removed and the message loop is told to end.
      OnWindowDestroyed(program_);
      tray_->Remove();
      PostQuitMessage(0);
      return 0;
  }
  // Everything else goes to the default procedure, including WM_CLOSE, which destroys the window
  // there.
  return DefWindowProcA(hwnd_, msg, wp, lp);
}

// Order matters: the combo test comes first, so the combo, its edit child and any drop-down list
// get red text on yellow before the log box and static rules are checked.
LRESULT MainWindow::OnControlColour(UINT msg, HDC dc, HWND child) {
  Control c;
  bool known = ControlFromHandle(child, &c);
  HWND combo = controls_[Control::组合框1];
  // The combo's edit field is a child of the combo, which GetParent catches; every
  // WM_CTLCOLORLISTBOX is taken as the combo's list, since the design has no other list.
  if (child == combo || GetParent(child) == combo || msg == WM_CTLCOLORLISTBOX) {
    SetTextColor(dc, kComboText);
    SetBkColor(dc, kComboBackground);
    return reinterpret_cast<LRESULT>(comboBrush_.get());
  }
  if (known && c == Control::编辑框5) {
    SetBkColor(dc, kLogBackground);
    return reinterpret_cast<LRESULT>(logBrush_.get());
  }
  // Static-coloured controls and buttons get the button-face background; 标签9 and 标签10 are drawn
  // grey, all others black.
  if (msg == WM_CTLCOLORSTATIC || msg == WM_CTLCOLORBTN) {
    SetTextColor(dc, known && (c == Control::标签9 || c == Control::标签10) ? kGrey : RGB(0, 0, 0));
    SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
    return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
  }
  // Every other edit box keeps the default colours.
  return DefWindowProcA(hwnd_, msg, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(child));
}

// The enum value is recovered as the id's offset from ControlId(分组框1); ids outside that range are
// dropped before c is used.
void MainWindow::OnCommand(int id, int code) {
  Control c = static_cast<Control>(id - ControlId(Control::分组框1));
  if (id < ControlId(Control::分组框1) || id > ControlId(Control::按钮3)) return;
  HWND h = ControlHandle(c);
  switch (code) {
    case EN_CHANGE:
      // A write through WriteText sets silenced_ to this box, so the notice that the write
      // triggers is dropped here.
      if (h != silenced_) Raise(c, UiEvent::TextChanged);
      break;
    case CBN_EDITCHANGE:
      if (c == Control::组合框1 && h != silenced_) Raise(c, UiEvent::TextChanged);
      break;
    case CBN_SELCHANGE:
      // The edit field takes the picked item's text after this notice.
      if (c == Control::组合框1) PostMessageA(hwnd_, kComboSelectedMessage, 0, 0);
      break;
    case CBN_DROPDOWN:
      if (c == Control::组合框1) Raise(c, UiEvent::DropDown);
      break;
    case BN_CLICKED:
      Raise(c, UiEvent::Clicked);
      break;
  }
}

// Returns true when the key was consumed; WinMain's loop then skips translation and dispatch for
// it.
bool MainWindow::PreTranslateMessage(const MSG& msg) {
  if (msg.message != WM_KEYDOWN || !hwnd_) return false;
  if (msg.hwnd != hwnd_ && !IsChild(hwnd_, msg.hwnd)) return false;
  const Key key = msg.wParam == VK_ESCAPE ? Key::Escape : msg.wParam == VK_TAB ? Key::Tab : Key::Other;
  // The dropped state is queried only for Escape and the shift state only for Tab; ActionOfKey
  // decides from the key and these two values.
  const bool listDropped =
      key == Key::Escape && SendMessageA(controls_[Control::组合框1], CB_GETDROPPEDSTATE, 0, 0) != 0;
  const bool shiftDown = key == Key::Tab && GetKeyState(VK_SHIFT) < 0;
  switch (ActionOfKey(key, shiftDown, listDropped)) {
    case KeyAction::Close:
      SendMessageA(hwnd_, WM_CLOSE, 0, 0);
      return true;
    case KeyAction::FocusNext:
      MoveFocus(false);
      return true;
    case KeyAction::FocusPrevious:
      MoveFocus(true);
      return true;
    case KeyAction::None:
      return false;
  }
  return false;
}

// Finds the focused control's place in TabOrder, also matching when the focus is in a child of a
// listed control such as the combo's edit field. It then tries up to n entries in the chosen
// direction and focuses the first one that is visible and enabled.
void MainWindow::MoveFocus(bool backwards) {
  const auto& order = TabOrder();
  const int n = static_cast<int>(order.size());
  HWND focus = GetFocus();
  int at = -1;
  for (int i = 0; i < n && at < 0; ++i) {
    HWND h = controls_[order[i]];
    if (focus == h || (focus && GetParent(focus) == h)) at = i;
  }
  for (int step = 1; step <= n; ++step) {
    // The double modulo keeps the index non-negative. With n = 16 and at = 0, going backwards
    // gives ((0 - 1) % 16 + 16) % 16 = 15. With no match (at = -1), going forward starts at entry
    // 0 and going backwards starts at entry 15.
    int i = at < 0 ? (backwards ? n - step : step - 1) : ((at + (backwards ? -step : step)) % n + n) % n;
    HWND h = controls_[order[i]];
    // Each entry is tried at most once, and the current control comes last, so focus stays where
    // it is when nothing else qualifies.
    if (IsWindowVisible(h) && IsWindowEnabled(h)) {
      SetFocus(h);
      return;
    }
  }
}

// ---------------------------------------------------------------- handlers of the window

void MainWindow::OnSpin(bool up) {
  ::OnSpin(*this, up);
  // After the program's handler has written the new number, the box's whole text is selected and
  // scrolled into view, so the next typed digit replaces it.
  HWND box = controls_[Control::编辑框6];
  SendMessageA(box, EM_SETSEL, 0, -1);
  SendMessageA(box, EM_SCROLLCARET, 0, 0);
  SetFocus(box);
}

// ---------------------------------------------------------------- Ui

std::string MainWindow::Text(Control c) {
  HWND h = ControlHandle(c);
  if (!h) return {};
  // The length is read first, and the buffer gets one extra byte for the terminator. The count
  // actually copied then trims the string, because the reported length can exceed the copied text.
  int n = GetWindowTextLengthA(h);
  std::string s(static_cast<size_t>(n) + 1, '\0');
  n = GetWindowTextA(h, &s[0], n + 1);
  s.resize(static_cast<size_t>(n));
  return s;
}

void MainWindow::WriteText(Control c, const std::string& text) {
  HWND h = ControlHandle(c);
  if (!h) return;
  // The box's own notices are swallowed: a write raises its event once, in Ui::SetText.
  HWND outer = silenced_;
  silenced_ = h;
  SetWindowTextA(h, text.c_str());
  silenced_ = outer;
}

// Position -1 puts the caret at the end. Any other value moves the selection start and keeps its
// length, and other negatives count as 0. For example, with 2..5 selected, position 7 selects
// 7..10.
void MainWindow::SetSelStart(Control c, int position) {
  HWND h = ControlHandle(c);
  if (!h) return;
  if (position == -1) {
    int end = GetWindowTextLengthA(h);
    SendMessageA(h, EM_SETSEL, end, end);
  } else {
    DWORD start = 0, end = 0;
    SendMessageA(h, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    int from = position < 0 ? 0 : position;
    SendMessageA(h, EM_SETSEL, from, from + static_cast<int>(end - start));
  }
  SendMessageA(h, EM_SCROLLCARET, 0, 0);
}

void MainWindow::SetCaption(Control c, const std::string& caption) {
  if (HWND h = ControlHandle(c)) SetWindowTextA(h, caption.c_str());
}

// Silences the combo so that no change notice caused by the reset is raised as TextChanged.
void MainWindow::ClearList(Control c) {
  HWND h = ControlHandle(c);
  HWND outer = silenced_;
  silenced_ = h;
  SendMessageA(h, CB_RESETCONTENT, 0, 0);
  silenced_ = outer;
}

int MainWindow::AddItem(Control c, const std::string& item) {
  LRESULT r = SendMessageA(ControlHandle(c), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
  // CB_ADDSTRING returns the new item's index or a negative error code; every error becomes -1.
  return r < 0 ? -1 : static_cast<int>(r);
}

// 0 means stopped, which is also the answer for a timer that was never set.
int MainWindow::Period(Control timer) {
  auto it = periods_.find(timer);
  return it == periods_.end() ? 0 : it->second;
}

// Negative periods clamp to 0, which leaves the timer killed. Any new nonzero period restarts the
// count from now; for example, going from 3600000 to 60000 kills the timer and sets it again.
void MainWindow::SetPeriod(Control timer, int milliseconds) {
  if (milliseconds < 0) milliseconds = 0;
  if (milliseconds == Period(timer)) return;  // a running count goes on
  UINT_PTR id = static_cast<UINT_PTR>(ControlId(timer));
  KillTimer(hwnd_, id);
  periods_[timer] = milliseconds;
  if (milliseconds > 0) SetTimer(hwnd_, id, static_cast<UINT>(milliseconds), nullptr);
}

void MainWindow::SetWindowVisible(bool visible) {
  if (!visible) {
    ShowWindow(hwnd_, SW_HIDE);
    return;
  }
  // Only the first showing after Load uses the stored state; later showings are plain.
  if (loadingCompleted_) {
    loadingCompleted_ = false;
    ShowByStoredPosition();
    return;
  }
  ShowWindow(hwnd_, SW_SHOW);
}

int MainWindow::GetWindowState() {
  if (IsIconic(hwnd_)) return kStateMinimised;
  if (IsZoomed(hwnd_)) return kStateMaximised;
  return kStateNormal;
}

// Out-of-range states are clamped between normal and maximised. The state is stored even while the
// window is hidden, so the next ShowByStoredPosition uses it; only a visible window changes now.
void MainWindow::SetWindowState(int state) {
  if (state < kStateNormal) state = kStateNormal;
  if (state > kStateMaximised) state = kStateMaximised;
  storedPosition_ = state;
  if (!IsWindowVisible(hwnd_)) return;
  switch (state) {
    case kStateNormal:
      ShowWindow(hwnd_, SW_SHOWNORMAL);
      break;
    case kStateCentred: {
      // A minimised or maximised window is restored first, so the normal-sized rectangle is what
      // gets centred. For example, 670 by 297 on a 1920 by 1080 screen lands at (625, 391).
      if (IsIconic(hwnd_) || IsZoomed(hwnd_)) ShowWindow(hwnd_, SW_RESTORE);
      RECT r;
      GetWindowRect(hwnd_, &r);
      int w = r.right - r.left, h = r.bottom - r.top;
      SetWindowPos(hwnd_, nullptr, (GetSystemMetrics(SM_CXSCREEN) - w) / 2, (GetSystemMetrics(SM_CYSCREEN) - h) / 2, 0,
                   0, SWP_NOSIZE | SWP_NOZORDER);
      break;
    }
    case kStateMinimised:
      ShowWindow(hwnd_, SW_MINIMIZE);
      break;
    case kStateMaximised:
      ShowWindow(hwnd_, SW_MAXIMIZE);
      break;
  }
}

void MainWindow::SetTrayIcon(const std::string& tip) { tray_->Set(tip); }

void MainWindow::ShowMessage(const std::string& text) { ::ShowMessage(text); }

// The same dialog_ keeps its kind, title and result, and DialogFileName reads from it after Open.
bool MainWindow::OpenFileDialog(int kind, const std::string& title) {
  dialog_.SetKind(kind);
  dialog_.SetTitle(title);
  return dialog_.Open(hwnd_);
}

std::string MainWindow::DialogFileName() { return dialog_.FileName(); }

std::string MainWindow::BrowseForFolder() { return BrowseForFolderPath(); }

// Copies the local clock field by field; milliseconds and the weekday are dropped.
LocalTime MainWindow::Now() {
  SYSTEMTIME st;
  GetLocalTime(&st);
  LocalTime t;
  t.year = st.wYear;
  t.month = st.wMonth;
  t.day = st.wDay;
  t.hour = st.wHour;
  t.minute = st.wMinute;
  t.second = st.wSecond;
  return t;
}

// The result is ignored, so a failure, including a folder that already exists, passes silently.
void MainWindow::CreateFolder(const std::string& path) { CreateDirectoryA(path.c_str(), nullptr); }
