// gui_driver.exe: drives tolvekw.exe for the gui tests, in the same wine session, by messages.
// A console program that reads one command a line on standard input (fields split by TAB,
// UTF-8) and answers each with one line: "ok" and the answer's fields, or "error" and why.
//
//   start EXE [ARG]        starts the window program, waits for its dialog; answers its pid
//   text ID | settext ID TEXT | enabled ID | focus
//   rect ID                the control's place on the screen: left, top, right, bottom
//   checked ID             a check box's state, 1 or 0
//   click ID               the button's click, as its BN_CLICKED to the dialog
//   press ID               the same, answered once the dialog has handled it (for a button
//                          that opens no modal window)
//   settextsend ID TEXT    TEXT set into the control and Send pressed at once
//   fits ID TEXT           TEXT's width in the control's font, and the room the control has
//                          for a label (pixels)
//   droppedwidth ID        a combo box's drop-down width and the box's own width
//   items ID | cursel ID | select ID INDEX (CBN_SELCHANGE to the dialog)
//   progress               position and upper end of the progress bar
//   rows                   the preview's cells, row by row (cells split by TAB, rows by " | ")
//   drop PATH              a WM_DROPFILES of PATH, as Explorer sends it
//   devicechange           WM_DEVICECHANGE (DBT_DEVNODES_CHANGED), as when a device arrives
//   port COMn NAME         COMn in the port map (volatile, as a driver writes it) and in the
//                          Ports class with its Device Manager name; unport COMn removes both
//   close                  WM_CLOSE; message (the text of a message box the program shows);
//                          answer ID (IDYES, IDNO: a button of that box)
//   savefile PATH          the program's save dialog given PATH as the file's name, and OK
//   noports                the port map emptied (wine fills it from the host's devices)
//   forget                 the window's settings removed (HKCU\Software\tolvek)
//   dpi N                  the screen's DPI for the next wine session (LogPixels)
//   shot FILE              the dialog as the screen shows it once painted, a 24-bit BMP;
//                          answers the readings of the screen it took
//   window                 the window's DPI, client size, client origin in the shot, place on
//                          the screen and the screen's size
//   controls               every control: id, visible, its rect in client coordinates
//   rowheight              the preview's row height in pixels
//   wait                   until the program ends: its exit status
#include <windows.h>
// windows.h first.
#include <commctrl.h>
#include <dbt.h>
#include <shlobj.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "window/win32/wide_text.h"

namespace {

PROCESS_INFORMATION Program{};
HWND Dialog = nullptr;

using window::win32::Utf8;
using window::win32::Wide;

// Line ends, TABs and backslashes inside an answer's field, escaped (gui_session.py reads
// them back): a Windows path keeps its "\n" of a folder named "new...".
std::string Field(const std::wstring& text) {
  std::string out;
  for (char c : Utf8(text)) {
    if (c == '\r') continue;
    out += c == '\n'   ? std::string("\\n")
           : c == '\t' ? std::string("\\t")
           : c == '\\' ? std::string("\\\\")
                       : std::string(1, c);
  }
  return out;
}

void Answer(const std::string& line) {
  fputs((line + "\n").c_str(), stdout);
  fflush(stdout);
}

struct Found {
  DWORD process;
  HWND skip;
  HWND window;
};

BOOL CALLBACK FindDialog(HWND window, LPARAM lParam) {
  Found* found = reinterpret_cast<Found*>(lParam);
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  wchar_t name[32];
  if (process == found->process && window != found->skip && IsWindowVisible(window) &&
      GetClassNameW(window, name, 32) > 0 && lstrcmpW(name, L"#32770") == 0) {
    found->window = window;
    return FALSE;
  }
  return TRUE;
}

// A visible dialog of the program's own process (other than `skip`), waited for a while.
HWND ProgramDialog(HWND skip, DWORD milliseconds) {
  for (DWORD waited = 0;; waited += 20) {
    Found found{Program.dwProcessId, skip, nullptr};
    EnumWindows(FindDialog, reinterpret_cast<LPARAM>(&found));
    if (found.window != nullptr || waited >= milliseconds) return found.window;
    Sleep(20);
  }
}

HWND Control(const std::string& id) {
  return GetDlgItem(Dialog, atoi(id.c_str()));
}

std::wstring TextOf(HWND window) {
  wchar_t text[65536];
  const LRESULT length = SendMessageW(window, WM_GETTEXT, 65536, reinterpret_cast<LPARAM>(text));
  return std::wstring(text, static_cast<size_t>(length > 0 ? length : 0));
}

// Memory in the program's process, for messages whose structures the system does not carry
// across processes.
struct Remote {
  void* at;
  explicit Remote(size_t size) {
    at = VirtualAllocEx(Program.hProcess, nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  }
  ~Remote() {
    if (at != nullptr) VirtualFreeEx(Program.hProcess, at, 0, MEM_RELEASE);
  }
  void Write(const void* bytes, size_t size, size_t offset = 0) {
    WriteProcessMemory(Program.hProcess, static_cast<char*>(at) + offset, bytes, size, nullptr);
  }
  void Read(void* bytes, size_t size, size_t offset = 0) {
    ReadProcessMemory(Program.hProcess, static_cast<char*>(at) + offset, bytes, size, nullptr);
  }
};

std::string Rows() {
  const HWND list = GetDlgItem(Dialog, 1010);
  const int count = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  constexpr int kCapacity = 256;
  Remote memory(sizeof(LVITEMW) + kCapacity * sizeof(wchar_t));
  std::string rows;
  for (int row = 0; row < count; ++row) {
    if (row > 0) rows += " | ";
    for (int column = 0; column < 3; ++column) {
      LVITEMW item{};
      item.iSubItem = column;
      item.cchTextMax = kCapacity;
      item.pszText = reinterpret_cast<wchar_t*>(static_cast<char*>(memory.at) + sizeof(LVITEMW));
      memory.Write(&item, sizeof(item));
      SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row),
                   reinterpret_cast<LPARAM>(memory.at));
      wchar_t text[kCapacity] = {};
      memory.Read(text, sizeof(text) - sizeof(wchar_t), sizeof(LVITEMW));
      if (column > 0) rows += "\t";
      rows += Field(text);
    }
  }
  return rows;
}

bool Drop(const std::string& path) {
  const std::wstring name = Wide(path);
  std::vector<char> data(sizeof(DROPFILES) + (name.size() + 2) * sizeof(wchar_t), 0);
  DROPFILES header{};
  header.pFiles = sizeof(DROPFILES);
  header.fWide = TRUE;
  memcpy(data.data(), &header, sizeof(header));
  memcpy(data.data() + sizeof(header), name.c_str(), name.size() * sizeof(wchar_t));
  Remote memory(data.size());
  memory.Write(data.data(), data.size());
  SendMessageW(Dialog, WM_DROPFILES, reinterpret_cast<WPARAM>(memory.at), 0);
  memory.at = nullptr;  // the program gives it back with DragFinish
  return true;
}

constexpr wchar_t kPortMap[] = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";
constexpr wchar_t kPortsEnum[] = L"System\\CurrentControlSet\\Enum\\ROOT\\PORTS\\";
constexpr wchar_t kPortsClass[] = L"{4D36E978-E325-11CE-BFC1-08002BE10318}";

void SetString(HKEY key, const wchar_t* name, const std::wstring& value) {
  RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

bool AddPort(const std::string& port, const std::string& name) {
  HKEY map = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kPortMap, 0, nullptr, REG_OPTION_VOLATILE, KEY_WRITE,
                      nullptr, &map, nullptr) != ERROR_SUCCESS)
    return false;
  SetString(map, Wide("\\Device\\" + port).c_str(), Wide(port));
  RegCloseKey(map);
  HKEY device = nullptr, parameters = nullptr;
  const std::wstring key = kPortsEnum + Wide(port);
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &device,
                      nullptr) != ERROR_SUCCESS)
    return false;
  SetString(device, L"ClassGUID", kPortsClass);
  SetString(device, L"FriendlyName", Wide(name));
  const bool made = RegCreateKeyExW(device, L"Device Parameters", 0, nullptr, 0, KEY_WRITE, nullptr,
                                    &parameters, nullptr) == ERROR_SUCCESS;
  if (made) {
    SetString(parameters, L"PortName", Wide(port));
    RegCloseKey(parameters);
  }
  RegCloseKey(device);
  return made;
}

void RemovePort(const std::string& port) {
  HKEY map = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPortMap, 0, KEY_WRITE, &map) == ERROR_SUCCESS) {
    RegDeleteValueW(map, Wide("\\Device\\" + port).c_str());
    RegCloseKey(map);
  }
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, (kPortsEnum + Wide(port)).c_str());
}

// The dialog's pixels from the screen, bottom-up rows of 24-bit pixels, each row padded to 4
// bytes (a BMP's pixel data).
std::vector<char> Screen(const RECT& rect) {
  const int width = rect.right - rect.left, height = rect.bottom - rect.top;
  const HDC screen = GetDC(nullptr);
  const HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, height, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  const HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  const HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
  GdiFlush();
  const size_t size = ((static_cast<size_t>(width) * 3 + 3) & ~size_t{3}) * height;
  std::vector<char> pixels(static_cast<const char*>(bits), static_cast<const char*>(bits) + size);
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return pixels;
}

// The dialog as the screen shows it once it has painted, as a 24-bit BMP; the readings it took.
// Every paint the window still owes is done first: RDW_UPDATENOW sends WM_PAINT to each window
// that needs it, and returns once each has been handled. The program's thread puts what it
// painted on the screen when it next waits for a message, so the screen is read until two
// readings agree.
BOOL CALLBACK NotePaintOwed(HWND control, LPARAM owed) {
  if (GetUpdateRect(control, nullptr, FALSE)) *reinterpret_cast<bool*>(owed) = true;
  return TRUE;
}

// The dialog or one of its controls has yet to paint what changed.
bool PaintOwed() {
  bool owed = GetUpdateRect(Dialog, nullptr, FALSE) != FALSE;
  EnumChildWindows(Dialog, NotePaintOwed, reinterpret_cast<LPARAM>(&owed));
  return owed;
}

int Shot(const std::string& file) {
  RECT rect{};
  GetWindowRect(Dialog, &rect);
  const int width = rect.right - rect.left, height = rect.bottom - rect.top;
  if (width <= 0 || height <= 0) return 0;
  RedrawWindow(Dialog, nullptr, nullptr, RDW_UPDATENOW | RDW_ERASENOW | RDW_ALLCHILDREN);
  DWORD_PTR answer = 0;
  SendMessageTimeoutW(Dialog, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &answer);
  // The window's thread paints when its queue is empty, which a loaded machine may leave for
  // longer than one reading's pause: the picture is taken once nothing is owed, and when it
  // stayed the same over three readings.
  for (int wait = 0; wait < 500 && PaintOwed(); ++wait) Sleep(10);
  std::vector<char> pixels = Screen(rect);
  int readings = 1;
  for (int same = 0; same < 2; ++readings) {
    if (readings == 100) return 0;  // a window that never stops changing
    Sleep(20);
    std::vector<char> again = Screen(rect);
    same = again == pixels ? same + 1 : 0;
    pixels.swap(again);
  }
  BITMAPINFOHEADER info{sizeof(BITMAPINFOHEADER), width, height, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  const DWORD size = static_cast<DWORD>(pixels.size());
  BITMAPFILEHEADER header{
      0x4D42, static_cast<DWORD>(sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER)) + size, 0, 0,
      sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER)};
  FILE* out = _wfopen(Wide(file).c_str(), L"wb");
  bool written = out != nullptr;
  if (written) {
    written = fwrite(&header, sizeof(header), 1, out) == 1 &&
              fwrite(&info, sizeof(info), 1, out) == 1 && fwrite(pixels.data(), size, 1, out) == 1;
    fclose(out);
  }
  return written ? readings : 0;
}

// The DPI the system gives the window: 96 for a window the system scales as a bitmap.
UINT WindowDpi() {
  using DpiForWindow = UINT(WINAPI*)(HWND);
  const auto forWindow = reinterpret_cast<DpiForWindow>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  return forWindow != nullptr ? forWindow(Dialog) : 0;
}

// The window: its DPI, its client area's size, where the client area begins in the window's
// picture, the window on the screen (left, top, right, bottom) and the screen's size.
std::string Window() {
  RECT client{}, window{};
  GetClientRect(Dialog, &client);
  GetWindowRect(Dialog, &window);
  POINT origin{0, 0};
  ClientToScreen(Dialog, &origin);
  std::string out = "ok";
  for (const long value :
       {static_cast<long>(WindowDpi()), client.right, client.bottom, origin.x - window.left,
        origin.y - window.top, window.left, window.top, window.right, window.bottom,
        static_cast<long>(GetSystemMetrics(SM_CXSCREEN)),
        static_cast<long>(GetSystemMetrics(SM_CYSCREEN))})
    out += "\t" + std::to_string(value);
  return out;
}

// The dialog's own controls, one field each: "ID,VISIBLE,LEFT,TOP,RIGHT,BOTTOM" in the dialog's
// client coordinates.
std::string Controls() {
  std::string out = "ok";
  for (HWND child = GetWindow(Dialog, GW_CHILD); child != nullptr;
       child = GetWindow(child, GW_HWNDNEXT)) {
    RECT rect{};
    GetWindowRect(child, &rect);
    MapWindowPoints(HWND_DESKTOP, Dialog, reinterpret_cast<POINT*>(&rect), 2);
    out += "\t" + std::to_string(GetDlgCtrlID(child)) + "," + (IsWindowVisible(child) ? "1" : "0");
    for (const long value : {rect.left, rect.top, rect.right, rect.bottom})
      out += "," + std::to_string(value);
  }
  return out;
}

// The height of the preview's first row, in pixels (its font's size shows in it).
std::string RowHeight() {
  RECT rect{LVIR_BOUNDS, 0, 0, 0};
  Remote memory(sizeof(rect));
  memory.Write(&rect, sizeof(rect));
  if (!SendMessageW(GetDlgItem(Dialog, 1010), LVM_GETITEMRECT, 0,
                    reinterpret_cast<LPARAM>(memory.at)))
    return "error\tno row";
  memory.Read(&rect, sizeof(rect));
  return "ok\t" + std::to_string(rect.bottom - rect.top);
}

std::string Run(const std::vector<std::string>& f) {
  const std::string& verb = f[0];
  const auto need = [&](size_t fields) { return f.size() >= fields + 1; };
  if (verb == "start" && need(1)) {
    std::wstring line = L"\"" + Wide(f[1]) + L"\"";
    if (need(2)) line += L" \"" + Wide(f[2]) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &Program))
      return "error\tCreateProcess " + std::to_string(GetLastError());
    // A wait for the window, not a bound on it: a wine session just restarted (a case that
    // changes the DPI) on a loaded machine took over 10 s to show it.
    WaitForInputIdle(Program.hProcess, 30000);
    Dialog = ProgramDialog(nullptr, 30000);
    return Dialog != nullptr ? "ok\t" + std::to_string(Program.dwProcessId) : "error\tno dialog";
  }
  if (verb == "wait") {
    if (WaitForSingleObject(Program.hProcess, 15000) != WAIT_OBJECT_0) return "error\trunning";
    DWORD status = 0;
    GetExitCodeProcess(Program.hProcess, &status);
    return "ok\t" + std::to_string(status);
  }
  if (verb == "port" && need(2)) return AddPort(f[1], f[2]) ? "ok" : "error\tregistry";
  if (verb == "unport" && need(1)) {
    RemovePort(f[1]);
    return "ok";
  }
  if (verb == "noports") {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kPortMap);
    return "ok";
  }
  if (verb == "forget") {
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\tolvek");
    return "ok";
  }
  if (verb == "dpi" && need(1)) {
    HKEY desktop = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0, nullptr, 0, KEY_WRITE,
                        nullptr, &desktop, nullptr) != ERROR_SUCCESS)
      return "error\tregistry";
    const DWORD dpi = static_cast<DWORD>(atoi(f[1].c_str()));
    RegSetValueExW(desktop, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi),
                   sizeof(dpi));
    RegCloseKey(desktop);
    return "ok";
  }
  if (Dialog == nullptr || !IsWindow(Dialog)) return "error\tno window";
  if (verb == "text" && need(1)) return "ok\t" + Field(TextOf(Control(f[1])));
  if (verb == "settext" && need(2)) {
    const std::wstring text = Wide(f[2]);
    SendMessageW(Control(f[1]), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
    return "ok";
  }
  if (verb == "rect" && need(1)) {
    RECT rect{};
    GetWindowRect(Control(f[1]), &rect);
    return "ok\t" + std::to_string(rect.left) + "\t" + std::to_string(rect.top) + "\t" +
           std::to_string(rect.right) + "\t" + std::to_string(rect.bottom);
  }
  if (verb == "checked" && need(1))
    return SendMessageW(Control(f[1]), BM_GETCHECK, 0, 0) == BST_CHECKED ? "ok\t1" : "ok\t0";
  if (verb == "enabled" && need(1)) return IsWindowEnabled(Control(f[1])) ? "ok\t1" : "ok\t0";
  if (verb == "focus") {
    GUITHREADINFO info{};
    info.cbSize = sizeof(info);
    GetGUIThreadInfo(Program.dwThreadId, &info);
    return "ok\t" + std::to_string(info.hwndFocus ? GetDlgCtrlID(info.hwndFocus) : 0);
  }
  if (verb == "click" && need(1)) {
    const int id = atoi(f[1].c_str());
    // A check box changes as a click changes it, then tells the dialog.
    if ((GetWindowLongW(Control(f[1]), GWL_STYLE) & BS_TYPEMASK) == BS_AUTOCHECKBOX) {
      SendMessageW(Control(f[1]), BM_CLICK, 0, 0);
      return "ok";
    }
    PostMessageW(Dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(Control(f[1])));
    return "ok";
  }
  if (verb == "settextsend" && need(2)) {
    // A name put into the field and Send pressed at once, before any timer of the window ran.
    const std::wstring text = Wide(f[2]);
    SendMessageW(Control(f[1]), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
    SendMessageW(Dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(Dialog, IDOK)));
    return "ok";
  }
  if (verb == "fits" && need(2)) {
    // TEXT in the control's font (without its "&"), and the room the control gives a label:
    // its client width less a button's margins, or a check box's box.
    const HWND control = Control(f[1]);
    std::wstring text;
    for (wchar_t c : Wide(f[2]))
      if (c != L'&') text += c;
    const HDC dc = GetDC(control);
    const HGDIOBJ old =
        SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(control, WM_GETFONT, 0, 0)));
    SIZE size{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    SelectObject(dc, old);
    ReleaseDC(control, dc);
    RECT client{};
    GetClientRect(control, &client);
    const bool box = (GetWindowLongW(control, GWL_STYLE) & BS_TYPEMASK) == BS_AUTOCHECKBOX;
    const int margins = box ? GetSystemMetrics(SM_CXMENUCHECK) + 2 * GetSystemMetrics(SM_CXEDGE)
                            : 4 * GetSystemMetrics(SM_CXEDGE);
    return "ok\t" + std::to_string(size.cx) + "\t" + std::to_string(client.right - margins);
  }
  if (verb == "droppedwidth" && need(1)) {
    RECT box{};
    GetWindowRect(Control(f[1]), &box);
    return "ok\t" + std::to_string(SendMessageW(Control(f[1]), CB_GETDROPPEDWIDTH, 0, 0)) + "\t" +
           std::to_string(box.right - box.left);
  }
  if (verb == "press" && need(1)) {
    SendMessageW(Dialog, WM_COMMAND, MAKEWPARAM(atoi(f[1].c_str()), BN_CLICKED),
                 reinterpret_cast<LPARAM>(Control(f[1])));
    return "ok";
  }
  if (verb == "items" && need(1)) {
    const HWND list = Control(f[1]);
    const int count = static_cast<int>(SendMessageW(list, CB_GETCOUNT, 0, 0));
    std::string items = "ok";
    for (int i = 0; i < count; ++i) {
      wchar_t text[1024] = {};
      SendMessageW(list, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
      items += "\t" + Field(text);
    }
    return items;
  }
  if (verb == "cursel" && need(1))
    return "ok\t" + std::to_string(SendMessageW(Control(f[1]), CB_GETCURSEL, 0, 0));
  if (verb == "select" && need(2)) {
    const int id = atoi(f[1].c_str());
    SendMessageW(Control(f[1]), CB_SETCURSEL, static_cast<WPARAM>(atoi(f[2].c_str())), 0);
    PostMessageW(Dialog, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(Control(f[1])));
    return "ok";
  }
  if (verb == "progress") {
    const HWND bar = GetDlgItem(Dialog, 1015);
    return "ok\t" + std::to_string(SendMessageW(bar, PBM_GETPOS, 0, 0)) + "\t" +
           std::to_string(SendMessageW(bar, PBM_GETRANGE, FALSE, 0));
  }
  if (verb == "rows") return "ok\t" + Rows();
  if (verb == "drop" && need(1)) return Drop(f[1]) ? "ok" : "error";
  if (verb == "devicechange") {
    PostMessageW(Dialog, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
    return "ok";
  }
  if (verb == "close") {
    PostMessageW(Dialog, WM_CLOSE, 0, 0);
    return "ok";
  }
  if (verb == "message") {
    const HWND box = ProgramDialog(Dialog, 5000);
    if (box == nullptr) return "error\tno message box";
    // The text's static: 0xFFFF on Windows, 100 in wine's own template.
    HWND text = GetDlgItem(box, 0xFFFF);
    if (text == nullptr) text = GetDlgItem(box, 100);
    return "ok\t" + Field(TextOf(text));
  }
  if (verb == "answer" && need(1)) {
    const HWND box = ProgramDialog(Dialog, 5000);
    if (box == nullptr) return "error\tno message box";
    const int id = f[1] == "IDYES" ? IDYES : IDNO;
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(box, id)));
    return "ok";
  }
  if (verb == "savefile" && need(1)) {
    const HWND box = ProgramDialog(Dialog, 5000);
    if (box == nullptr) return "error\tno save dialog";
    // The name's box: edt1 in wine's template, cmb13 in Windows' own.
    HWND name = GetDlgItem(box, 0x480);
    if (name == nullptr) name = GetDlgItem(box, 0x47C);
    if (name == nullptr) return "error\tno name box";
    const std::wstring path = Wide(f[1]);
    SendMessageW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path.c_str()));
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(box, IDOK)));
    return "ok";
  }
  if (verb == "shot" && need(1)) {
    const int readings = Shot(f[1]);
    return readings > 0 ? "ok\t" + std::to_string(readings) : "error\tshot";
  }
  if (verb == "window") return Window();
  if (verb == "controls") return Controls();
  if (verb == "rowheight") return RowHeight();
  return "error\tunknown command " + verb;
}

}  // namespace

int main() {
  char buffer[8192];
  while (fgets(buffer, sizeof(buffer), stdin) != nullptr) {
    std::string line(buffer);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    std::vector<std::string> fields;
    size_t at = 0;
    for (;;) {
      const size_t tab = line.find('\t', at);
      fields.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
      if (tab == std::string::npos) break;
      at = tab + 1;
    }
    if (fields[0] == "quit") break;
    Answer(Run(fields));
  }
  return 0;
}
