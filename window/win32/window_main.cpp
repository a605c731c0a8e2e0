// tolvekw.exe: the window for Windows operators. It shows the window's state (window_model.h)
// and forwards what the operator does: the file (typed, browsed, dropped, the one argument), the
// port and the speed, Send, Cancel, the conversion the preview offers, saving the log. The
// preview and the run are the application's (run_bridge.h); the ports come from the port
// finder of --list. Settings per user under HKCU\Software\tolvek\okno.
#include <windows.h>
// windows.h first: the others build on its types.
#include <commctrl.h>
#include <commdlg.h>
#include <dbt.h>
#include <shellapi.h>
#include <shobjidl.h>

#include <algorithm>
#include <string>

#include "app/port_list.h"
#include "window/win32/resource.h"
#include "window/win32/run_bridge.h"
#include "window/win32/wide_text.h"
#include "window/window_model.h"

namespace {

using window::CancelAction;
using window::Phase;

// The preview of a name typed is read once typing pauses; what is sent is decided at Send
// (WindowModel::SendNow), never by this timer.
constexpr UINT_PTR kTypedFileTimer = 2;
constexpr UINT kTypingMilliseconds = 400;
constexpr wchar_t kSettingsKey[] = L"Software\\tolvek\\okno";

window::WindowModel Model;
HWND Dialog = nullptr;
HFONT PreviewFont = nullptr;
ITaskbarList3* Taskbar = nullptr;
UINT TaskbarButtonCreated = 0;
bool CloseAfterRun = false;
bool PortsChangedMeanwhile = false;
size_t LogShown = 0;  // lines of the model's log in the log box
Phase ShownPhase = Phase::Idle;
// After Przeglądaj, a drop or a conversion the focus goes to Wyślij once the preview lets it
// send, else to the file's field.
bool FocusAfterPreview = false;

using window::win32::Utf8;
using window::win32::Wide;

HWND Item(int id) {
  return GetDlgItem(Dialog, id);
}

std::wstring TextOf(int id) {
  const HWND control = Item(id);
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(control)) + 1, L'\0');
  text.resize(
      static_cast<size_t>(GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
  return text;
}

// Only a text that changed is set: no flicker, and no EN_CHANGE for the same text.
void SetText(int id, const std::string& utf8) {
  const std::wstring text = Wide(utf8);
  if (TextOf(id) != text) SetWindowTextW(Item(id), text.c_str());
}

// ---- Settings ----

std::wstring ReadSetting(HKEY key, const wchar_t* name) {
  wchar_t value[4096];
  DWORD type = 0, size = sizeof(value) - sizeof(wchar_t);
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) !=
          ERROR_SUCCESS ||
      type != REG_SZ)
    return L"";
  value[size / sizeof(wchar_t)] = 0;
  return value;
}

void LoadSettings(std::string& file) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  file = Utf8(ReadSetting(key, L"Plik"));
  Model.RememberPort(Utf8(ReadSetting(key, L"Port")));
  DWORD speed = 0, type = 0, size = sizeof(speed);
  if (RegQueryValueExW(key, L"Szybkosc", nullptr, &type, reinterpret_cast<BYTE*>(&speed), &size) ==
          ERROR_SUCCESS &&
      type == REG_DWORD)
    Model.SetSpeed(speed);
  DWORD paced = 0;
  size = sizeof(paced);
  if (RegQueryValueExW(key, L"Wolno", nullptr, &type, reinterpret_cast<BYTE*>(&paced), &size) ==
          ERROR_SUCCESS &&
      type == REG_DWORD)
    Model.SetPaced(paced != 0);
  RegCloseKey(key);
}

void WriteSetting(HKEY key, const wchar_t* name, const std::string& utf8) {
  const std::wstring value = Wide(utf8);
  RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

void SaveSettings() {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return;
  WriteSetting(key, L"Plik", Model.File());
  if (!Model.SelectedDevice().empty()) WriteSetting(key, L"Port", Model.SelectedDevice());
  const DWORD speed = Model.Speed();
  RegSetValueExW(key, L"Szybkosc", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&speed),
                 sizeof(speed));
  const DWORD paced = Model.Paced() ? 1 : 0;
  RegSetValueExW(key, L"Wolno", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&paced), sizeof(paced));
  RegCloseKey(key);
}

// ---- Showing the model ----

void ShowPorts() {
  const HWND list = Item(IDC_PORT);
  SendMessageW(list, CB_RESETCONTENT, 0, 0);
  for (size_t i = 0; i < Model.Ports().size(); ++i)
    SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(Model.PortText(i)).c_str()));
  SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(Model.SelectedPort()), 0);
  // The drop-down as wide as its longest entry, so that each name shows whole.
  const HDC dc = GetDC(list);
  const HGDIOBJ old =
      SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(list, WM_GETFONT, 0, 0)));
  RECT box{};
  GetWindowRect(list, &box);
  int widest = box.right - box.left;
  for (size_t i = 0; i < Model.Ports().size(); ++i) {
    const std::wstring text = Wide(Model.PortText(i));
    SIZE size{};
    if (GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size))
      widest = std::max(widest, static_cast<int>(size.cx) + GetSystemMetrics(SM_CXVSCROLL) +
                                    4 * GetSystemMetrics(SM_CXEDGE));
  }
  SelectObject(dc, old);
  ReleaseDC(list, dc);
  SendMessageW(list, CB_SETDROPPEDWIDTH, static_cast<WPARAM>(widest), 0);
  SetText(IDC_NO_PORT, Model.NoPortLine());
}

void ShowPreview() {
  const HWND list = Item(IDC_PREVIEW);
  SendMessageW(list, WM_SETREDRAW, FALSE, 0);
  ListView_DeleteAllItems(list);
  int row = 0;
  for (const host::CheckedRecord& record : Model.Preview().records) {
    std::wstring cells[3] = {Wide(record.number), Wide(Model.RateText(static_cast<size_t>(row))),
                             Wide(record.name)};
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = row;
    item.pszText = cells[0].data();
    ListView_InsertItem(list, &item);
    ListView_SetItemText(list, row, 1, cells[1].data());
    ListView_SetItemText(list, row, 2, cells[2].data());
    ++row;
  }
  SendMessageW(list, WM_SETREDRAW, TRUE, 0);
  std::string notes;
  for (const std::string& note : Model.PreviewNotes())
    notes += (notes.empty() ? "" : "\r\n") + note;
  SetText(IDC_NOTES, notes);
  SetText(IDC_CONVERT, Model.ConvertLabel());
}

void ShowLog() {
  const HWND log = Item(IDC_LOG);
  for (; LogShown < Model.Log().size(); ++LogShown) {
    const std::wstring line = (LogShown > 0 ? L"\r\n" : L"") + Wide(Model.Log()[LogShown]);
    const LRESULT end = GetWindowTextLengthW(log);
    SendMessageW(log, EM_SETSEL, static_cast<WPARAM>(end), end);
    SendMessageW(log, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(line.c_str()));
  }
}

// The bar and the taskbar button show the same look.
void ShowProgress() {
  const window::ProgressLook look = Model.Progress();
  const HWND bar = Item(IDC_PROGRESS);
  SendMessageW(bar, PBM_SETRANGE32, 0, look.total > 0 ? look.total : 1);
  SendMessageW(bar, PBM_SETPOS, look.sent, 0);
  struct Shown {
    WPARAM bar;
    TBPFLAG taskbar;
  };
  static constexpr Shown kShown[] = {
      {PBST_NORMAL, TBPF_NOPROGRESS},  // None
      {PBST_NORMAL, TBPF_NORMAL},      // Normal
      {PBST_PAUSED, TBPF_PAUSED},      // Held
      {PBST_ERROR, TBPF_ERROR},        // Failed
  };
  const Shown& shown = kShown[static_cast<size_t>(look.state)];
  SendMessageW(bar, PBM_SETSTATE, shown.bar, 0);
  if (Taskbar == nullptr) return;  // no taskbar button that shows progress
  Taskbar->SetProgressState(Dialog, shown.taskbar);
  if (look.state == window::ProgressState::Failed)
    Taskbar->SetProgressValue(Dialog, 1, 1);  // a whole red button
  else if (look.state != window::ProgressState::None)
    Taskbar->SetProgressValue(Dialog, look.sent, look.total);
}

// What is enabled, with the focus moved first off a control about to be disabled: a disabled
// control keeps no focus, and the dialog would then lose Enter and Esc.
void ShowEnabled() {
  const window::Enabled enabled = Model.WhatIsEnabled();
  const struct {
    int id;
    bool on;
  } kControls[] = {
      {IDC_FILE, enabled.file},       {IDC_BROWSE, enabled.browse}, {IDC_PORT, enabled.port},
      {IDC_REFRESH, enabled.refresh}, {IDC_SPEED, enabled.speed},   {IDC_PACED, enabled.paced},
      {IDC_CONVERT, enabled.convert}, {IDOK, enabled.send},         {IDC_SAVE_LOG, enabled.saveLog},
      {IDCANCEL, enabled.cancel},
  };
  // Never onto a button (a plain letter there acts as a button's letter): during a run to the
  // preview, where letters do nothing and Esc still cancels; else to the file's field.
  const HWND focus = GetFocus();
  const bool sending = Model.CurrentPhase() == Phase::Sending;
  for (const auto& control : kControls)
    if (!control.on && Item(control.id) == focus)
      SendMessageW(Dialog, WM_NEXTDLGCTL,
                   reinterpret_cast<WPARAM>(Item(sending ? IDC_PREVIEW : IDC_FILE)), TRUE);
  for (const auto& control : kControls) EnableWindow(Item(control.id), control.on);
  // Wyślij is the default button, always: Enter never reaches Przerwij.
  SendMessageW(Dialog, DM_SETDEFID, IDOK, 0);
  if (ShownPhase == Phase::Sending && !sending)  // the run ended: the focus comes back
    SendMessageW(Dialog, WM_NEXTDLGCTL,
                 reinterpret_cast<WPARAM>(Item(enabled.send ? IDOK : IDC_FILE)), TRUE);
  ShownPhase = Model.CurrentPhase();
}

void Show() {
  SendMessageW(Item(IDC_PACED), BM_SETCHECK, Model.Paced() ? BST_CHECKED : BST_UNCHECKED, 0);
  SetText(IDCANCEL, Model.CancelLabel());
  SetText(IDC_VERDICT, Model.PreviewVerdict());
  SetText(IDC_STATUS, Model.StatusText());
  SetText(IDC_ADVICE, Model.Advice());
  ShowProgress();
  ShowEnabled();
  ShowLog();
}

// ---- What the operator does ----

void FindPorts() {
  Model.PortsFound(host::FindPortsInOrder());
  ShowPorts();
  Show();
}

// The preview the model wants, once no other job goes (a reading still going starts the next
// when it ends).
void ReadPreview() {
  if (Model.PreviewWanted() && !window::RunGoing() &&
      window::StartPreview(Dialog, Model.File(), Model.Reading()))
    Model.PreviewStarted();
  ShowPreview();
  Show();
}

// `focusAfter`: Przeglądaj or a drop (not the file the window starts with).
void ChooseFile(const std::string& utf8Path, bool focusAfter = true) {
  if (!Model.ChooseFile(utf8Path)) return;  // not while a run goes
  SetText(IDC_FILE, utf8Path);
  FocusAfterPreview = focusAfter;
  ReadPreview();
}

// Local time for the log.
std::string Clock() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  wchar_t text[16];
  wsprintfW(text, L"%02u:%02u:%02u", now.wHour, now.wMinute, now.wSecond);
  return Utf8(text);
}

int64_t Microseconds() {
  LARGE_INTEGER frequency{}, counter{};
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&counter);
  return counter.QuadPart / frequency.QuadPart * 1000000 +
         counter.QuadPart % frequency.QuadPart * 1000000 / frequency.QuadPart;
}

std::string FullPath(const wchar_t* name) {
  wchar_t path[32768];
  const DWORD length = GetFullPathNameW(name, 32768, path, nullptr);
  return length > 0 && length < 32768 ? Utf8(path) : Utf8(name);
}

void Browse() {
  wchar_t name[32768] = L"";
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof(dialog);
  dialog.hwndOwner = Dialog;
  dialog.lpstrFilter = L"Pliki tekstowe (*.txt)\0*.txt\0Wszystkie pliki (*.*)\0*.*\0";
  dialog.lpstrFile = name;
  dialog.nMaxFile = 32768;
  dialog.lpstrTitle = L"Plik danych";
  dialog.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_EXPLORER;
  if (GetOpenFileNameW(&dialog)) ChooseFile(Utf8(name));
}

void SaveLog() {
  wchar_t name[32768] = L"tolvek-dziennik.txt";
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof(dialog);
  dialog.hwndOwner = Dialog;
  dialog.lpstrFilter = L"Pliki tekstowe (*.txt)\0*.txt\0";
  dialog.lpstrFile = name;
  dialog.nMaxFile = 32768;
  dialog.lpstrDefExt = L"txt";
  dialog.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_EXPLORER;
  if (!GetSaveFileNameW(&dialog)) return;
  std::string text;
  for (const std::string& line : Model.Log()) text += line + "\r\n";
  const HANDLE file =
      CreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD done = 0;
  const bool written =
      file != INVALID_HANDLE_VALUE &&
      WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &done, nullptr) &&
      done == text.size();
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  if (!written)
    MessageBoxW(Dialog, L"Nie można zapisać dziennika w tym pliku.", L"TOLVEK",
                MB_OK | MB_ICONWARNING);
}

// Send sends what the preview shows: the name in the field now and the file as it is now must
// be what the preview read, else it is read again and shown, and nothing is sent.
void Send() {
  if (!Model.CanSend()) return;
  KillTimer(Dialog, kTypedFileTimer);
  const std::string name = Utf8(TextOf(IDC_FILE));
  if (!Model.SendNow(name, window::IdentityOf(name))) {
    ReadPreview();
    return;
  }
  if (!window::StartRun(Dialog, Model.SelectedDevice(), Model.Speed(), Model.Paced(), Model.File(),
                        Model.Reading(), Model.Preview().block))
    return;
  Model.RunStarted(Clock());
  SaveSettings();
  Show();
}

void Cancel() {
  uint32_t sent = 0, total = 0;
  window::RunProgress(sent, total);  // whether the block began, as of now
  Model.RunProgress(sent, total, Microseconds());
  switch (Model.CancelPressed()) {
    case CancelAction::Close:
      DestroyWindow(Dialog);
      return;
    case CancelAction::StopBeforeBlock:
      // Nothing of the block goes: a press while the run waits for the register's answer
      // would let the block go after it, so it is the second press at once.
      window::CancelRun(2);
      break;
    case CancelAction::LetBlockEnd:
    case CancelAction::EndAtOnce:
      window::CancelRun();
      break;
  }
  Show();
}

void Close() {
  if (Model.CurrentPhase() != Phase::Sending) {
    DestroyWindow(Dialog);
    return;
  }
  // As closing tolvek.exe's console: the run ends at once.
  if (MessageBoxW(Dialog,
                  L"Trwa wysyłanie do kasy. Przerwać natychmiast i zamknąć okno? Kasa może "
                  L"mieć wtedy tylko część bloku.",
                  L"TOLVEK", MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) != IDYES)
    return;
  CloseAfterRun = true;
  window::CancelRun(2);
}

// ---- Layout ----

int DialogUnits(int units) {
  RECT rect{0, 0, units, 0};
  MapDialogRect(Dialog, &rect);
  return rect.right;
}

void SetPreviewFont() {
  const HDC screen = GetDC(Dialog);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(Dialog, screen);
  using DpiForWindow = UINT(WINAPI*)(HWND);
  const auto forWindow = reinterpret_cast<DpiForWindow>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  const int windowDpi = forWindow != nullptr ? static_cast<int>(forWindow(Dialog)) : dpi;
  const HFONT font = CreateFontW(-MulDiv(9, windowDpi, 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                                 DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                                 CLEARTYPE_QUALITY, FIXED_PITCH | FF_MODERN, L"Courier New");
  SendMessageW(Item(IDC_PREVIEW), WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  if (PreviewFont != nullptr) DeleteObject(PreviewFont);
  PreviewFont = font;
  const HWND list = Item(IDC_PREVIEW);
  const int widths[3] = {DialogUnits(26), DialogUnits(64), DialogUnits(300)};
  for (int column = 0; column < 3; ++column) ListView_SetColumnWidth(list, column, widths[column]);
}

void SetUpControls() {
  const HWND list = Item(IDC_PREVIEW);
  ListView_SetExtendedListViewStyle(list, LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
  const wchar_t* headers[3] = {L"nr", L"stawka", L"nazwa (28 bajtów)"};
  for (int column = 0; column < 3; ++column) {
    LVCOLUMNW header{};
    header.mask = LVCF_TEXT | LVCF_WIDTH;
    header.pszText = const_cast<wchar_t*>(headers[column]);
    header.cx = 50;
    ListView_InsertColumn(list, column, &header);
  }
  SetPreviewFont();
  for (const wchar_t* speed : {L"9600", L"19200"})
    SendMessageW(Item(IDC_SPEED), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(speed));
  SendMessageW(Item(IDC_SPEED), CB_SETCURSEL, Model.Speed() == 9600 ? 0 : 1, 0);
  const HICON icon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDI_APP));
  SendMessageW(Dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
  SendMessageW(Dialog, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
  DragAcceptFiles(Dialog, TRUE);
}

// ---- Messages ----

void OnCommand(int id, int code) {
  switch (id) {
    case IDOK:
      Send();
      break;
    case IDCANCEL:
      Cancel();
      break;
    case IDC_BROWSE:
      Browse();
      break;
    case IDC_REFRESH:
      FindPorts();
      break;
    case IDC_CONVERT:
      Model.TakeConversion();
      FocusAfterPreview = true;
      ReadPreview();
      break;
    case IDC_SAVE_LOG:
      SaveLog();
      break;
    case IDC_PACED:
      Model.SetPaced(IsDlgButtonChecked(Dialog, IDC_PACED) == BST_CHECKED);
      break;
    case IDC_PORT:
      if (code == CBN_SELCHANGE) {
        Model.SelectPort(static_cast<int>(SendMessageW(Item(IDC_PORT), CB_GETCURSEL, 0, 0)));
        Show();
      }
      break;
    case IDC_SPEED:
      if (code == CBN_SELCHANGE) {
        Model.SetSpeed(SendMessageW(Item(IDC_SPEED), CB_GETCURSEL, 0, 0) == 0 ? 9600 : 19200);
        Show();
      }
      break;
    case IDC_FILE:
      if (code == EN_CHANGE && Utf8(TextOf(IDC_FILE)) != Model.File())
        SetTimer(Dialog, kTypedFileTimer, kTypingMilliseconds, nullptr);
      break;
    default:
      break;
  }
}

void OnPreviewRead(window::PreviewResult* result) {
  bool focus = false;
  // Another file or reading chosen meanwhile: that one is read next.
  if (Model.File() == result->file && Model.Reading() == result->reading &&
      !Model.PreviewWanted()) {
    Model.PreviewRead(result->report, result->lines, result->identity);
    focus = FocusAfterPreview;
    FocusAfterPreview = false;
  }
  delete result;
  ReadPreview();
  // Once shown (Wyślij enabled first: a disabled button takes no focus).
  if (focus)
    SendMessageW(Dialog, WM_NEXTDLGCTL,
                 reinterpret_cast<WPARAM>(Item(Model.CanSend() ? IDOK : IDC_FILE)), TRUE);
}

void OnRunEnded(const host::RunOutcome& outcome) {
  uint32_t sent = 0, total = 0;
  window::RunProgress(sent, total);
  Model.RunProgress(sent, total, Microseconds());
  Model.RunEnded(outcome, Clock());
  if (Model.Failed()) MessageBeep(MB_ICONHAND);  // the system's error sound
  ReadPreview();                                 // the file found changed: shown again
  Show();
  if (CloseAfterRun) {
    DestroyWindow(Dialog);
    return;
  }
  if (PortsChangedMeanwhile) {
    PortsChangedMeanwhile = false;
    FindPorts();
  }
}

INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == TaskbarButtonCreated && TaskbarButtonCreated != 0) {
    if (Taskbar == nullptr &&
        FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                                reinterpret_cast<void**>(&Taskbar))))
      Taskbar = nullptr;
    return TRUE;
  }
  switch (message) {
    case WM_INITDIALOG:
      Dialog = dialog;
      return TRUE;
    case WM_COMMAND:
      OnCommand(LOWORD(wParam), HIWORD(wParam));
      return TRUE;
    case WM_TIMER:
      if (wParam == kTypedFileTimer) {
        KillTimer(dialog, kTypedFileTimer);
        const std::string typed = Utf8(TextOf(IDC_FILE));
        if (typed != Model.File() && Model.ChooseFile(typed)) ReadPreview();
      }
      return TRUE;
    case WM_DROPFILES: {
      const HDROP drop = reinterpret_cast<HDROP>(wParam);
      wchar_t name[32768];
      const bool got = DragQueryFileW(drop, 0, name, 32768) > 0;
      DragFinish(drop);
      if (got) ChooseFile(FullPath(name));  // not taken while a run goes
      return TRUE;
    }
    case WM_DEVICECHANGE:
      // A device arrived or left: the ports again (not during a run: after it).
      if (wParam == DBT_DEVICEARRIVAL || wParam == DBT_DEVICEREMOVECOMPLETE ||
          wParam == DBT_DEVNODES_CHANGED) {
        if (Model.CurrentPhase() == Phase::Sending)
          PortsChangedMeanwhile = true;
        else
          FindPorts();
      }
      return TRUE;
    case WM_DPICHANGED: {
      const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
      SetWindowPos(dialog, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      SetPreviewFont();
      return TRUE;
    }
    case window::kRunLineMessage: {
      const window::RunLine* line = reinterpret_cast<window::RunLine*>(lParam);
      Model.RunLine(line->text, Clock());
      delete line;
      ShowLog();
      return TRUE;
    }
    case window::kProgressMessage: {
      uint32_t sent = 0, total = 0;
      window::RunProgress(sent, total);
      Model.RunProgress(sent, total, Microseconds());
      Show();
      return TRUE;
    }
    case window::kRunEndedMessage: {
      const host::RunOutcome* outcome = reinterpret_cast<host::RunOutcome*>(lParam);
      OnRunEnded(*outcome);
      delete outcome;
      return TRUE;
    }
    case window::kPreviewMessage:
      OnPreviewRead(reinterpret_cast<window::PreviewResult*>(lParam));
      return TRUE;
    case WM_CLOSE:
      Close();
      return TRUE;
    case WM_DESTROY:
      SaveSettings();
      PostQuitMessage(0);
      return TRUE;
    default:
      return FALSE;
  }
}

// Keys the dialog must not act on: Enter while a run goes (it never cancels), and a plain
// letter where no control takes it (on a button a letter would act as a button's letter: only
// Alt with it does).
bool KeyIgnored(const MSG& message) {
  if (message.message == WM_KEYDOWN && message.wParam == VK_RETURN &&
      Model.CurrentPhase() == Phase::Sending)
    return true;
  // Esc is Przerwij (Zamknij) wherever the focus is (a multi-line box would take it as a
  // close), but for an open drop-down list, which it closes.
  if (message.message == WM_KEYDOWN && message.wParam == VK_ESCAPE &&
      IsChild(Dialog, message.hwnd)) {
    for (int id : {IDC_PORT, IDC_SPEED})
      if (SendMessageW(Item(id), CB_GETDROPPEDSTATE, 0, 0)) return false;
    Cancel();
    return true;
  }
  if (message.message != WM_CHAR || message.wParam <= L' ') return false;
  if (message.hwnd == Dialog) return true;  // no control has the focus
  return IsChild(Dialog, message.hwnd) &&
         (SendMessageW(message.hwnd, WM_GETDLGCODE, 0, 0) & DLGC_WANTCHARS) == 0;
}

// Ctrl+A in a text box selects all of it (the log, the notes, the file name).
bool SelectAll(const MSG& message) {
  if (message.message != WM_KEYDOWN || message.wParam != 'A' || !(GetKeyState(VK_CONTROL) & 0x8000))
    return false;
  wchar_t name[16];
  if (GetClassNameW(message.hwnd, name, 16) == 0 || lstrcmpiW(name, L"Edit") != 0) return false;
  SendMessageW(message.hwnd, EM_SETSEL, 0, -1);
  return true;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
  INITCOMMONCONTROLSEX controls{sizeof(controls),
                                ICC_LISTVIEW_CLASSES | ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  const bool com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
  TaskbarButtonCreated = RegisterWindowMessageW(L"TaskbarButtonCreated");

  std::string file;
  LoadSettings(file);
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  // The one argument: "Open with", a file dropped on the program's icon.
  if (arguments != nullptr && count >= 2) file = FullPath(arguments[1]);
  if (arguments != nullptr) LocalFree(arguments);

  if (CreateDialogParamW(instance, MAKEINTRESOURCEW(IDD_MAIN), nullptr, DialogProc, 0) == nullptr)
    return 1;
  SetUpControls();
  FindPorts();
  if (!file.empty()) ChooseFile(file, false);
  Show();
  ShowWindow(Dialog, show);
  SendMessageW(Dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(Item(IDC_FILE)), TRUE);

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (SelectAll(message) || KeyIgnored(message)) continue;
    if (IsDialogMessageW(Dialog, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  if (Taskbar != nullptr) Taskbar->Release();
  if (com) CoUninitialize();
  return 0;
}
