// How the window reaches the application: a front end of its own (app/front.h) whose events
// are posted to the window as messages. The preview is the check mode's reading as data
// (ReadForCheck), the send is the command line's run (RunRequested), each asked for by a typed
// request and run on a thread of its own; Cancel is the command line's Ctrl-C (PressBreak).
// The window knows only these calls.
#pragma once
#include <stdint.h>
#include <windows.h>

#include <string>
#include <vector>

#include "app/check.h"
#include "app/front.h"
#include "window/window_model.h"

namespace window {

// Posted to the window: a line of the run (lParam a RunLine* the window deletes); how the run
// ended (lParam a host::RunOutcome* the window deletes, the last message of a run); the preview
// read (lParam a PreviewResult* the window deletes); the block's progress changed (read it by
// RunProgress: one message stands for any number of bytes).
constexpr UINT kRunLineMessage = WM_APP + 1;
constexpr UINT kRunEndedMessage = WM_APP + 2;
constexpr UINT kPreviewMessage = WM_APP + 3;
constexpr UINT kProgressMessage = WM_APP + 4;

struct RunLine {
  std::string text;  // UTF-8
};

struct PreviewResult {
  std::string file;  // what was read, with
  FileReading reading;
  host::CheckReport report;
  std::vector<std::string> lines;  // what the reading told when it stopped on the file
  FileIdentity identity;           // the file as it was while it was read
};

// The file's identity now (FileIdentity::known false when it cannot be looked at).
FileIdentity IdentityOf(const std::string& utf8File);

// False while a preview or a run still goes.
bool StartPreview(HWND window, const std::string& utf8File, const FileReading& reading);
// The run: `device` at `baud`, paced or not, the file with its reading, which must give
// exactly `previewed` (the block the preview showed) or nothing is sent.
bool StartRun(HWND window, const std::string& device, uint32_t baud, bool paced,
              const std::string& utf8File, const FileReading& reading,
              const std::vector<uint8_t>& previewed);
// True while a run goes.
bool RunGoing();
// The command line's Ctrl-C, `times` times.
void CancelRun(int times = 1);
// Bytes of the block the device took, and the block's length (0 before it began). Clears the
// pending progress message.
void RunProgress(uint32_t& sent, uint32_t& total);

}  // namespace window
