// How the window reaches the application: a front end of its own (app/front.h) whose events
// are posted to the window as messages. The preview is the check mode's reading as data
// (ReadForCheck), the send is the command line's run (RunWithFront with the arguments an
// operator would type), each on a thread of its own; Cancel is the command line's Ctrl-C
// (PressBreak). The window knows only these calls.
#pragma once
#include <stdint.h>
#include <windows.h>

#include <string>
#include <vector>

#include "app/check.h"
#include "app/front.h"
#include "window/window_model.h"

namespace window {

// Posted to the window: a line of the run (lParam a RunLine* the window deletes); the run's
// result (wParam its status, the last message of a run); the preview read (lParam a
// PreviewResult* the window deletes); the block's progress changed (read it by RunProgress:
// one message stands for any number of bytes).
constexpr UINT kRunLineMessage = WM_APP + 1;
constexpr UINT kRunEndedMessage = WM_APP + 2;
constexpr UINT kPreviewMessage = WM_APP + 3;
constexpr UINT kProgressMessage = WM_APP + 4;

struct RunLine {
  std::string text;  // UTF-8
  bool failure;      // it says why the run failed
  host::Topic topic;
};

struct PreviewResult {
  host::CheckReport report;
  std::vector<std::string> lines;  // what the reading told when it stopped on the file
};

// False while a preview or a run still goes.
bool StartPreview(HWND window, const std::string& utf8File, Conversion conversion);
// The run of the command line: `device` as port 1 at `baud`, --paced, the whole file name, the
// conversion.
bool StartRun(HWND window, const std::string& device, uint32_t baud, bool paced,
              const std::string& utf8File, Conversion conversion);
// The command line's Ctrl-C, `times` times.
void CancelRun(int times = 1);
// Bytes of the block the device took, and the block's length (0 before it began or after its
// progress ended). Clears the pending progress message.
void RunProgress(uint32_t& sent, uint32_t& total);

}  // namespace window
