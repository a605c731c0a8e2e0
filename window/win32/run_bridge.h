// How the window reaches the application: the preview read by the check mode's reading, and
// the run, each on a thread of its own, their lines and their end posted to the window as
// messages. The one file that knows how the application is started and ended
// (run_bridge.cpp); the window knows only these calls.
#pragma once
#include <stdint.h>
#include <windows.h>

#include <string>
#include <vector>

#include "check/check.h"
#include "window/window_model.h"

namespace window {

// Posted to the window: a line of the run (lParam a std::string* the window deletes, wParam 1
// when it says why the run failed); the run's end (wParam its status); the preview read
// (lParam a PreviewResult* the window deletes).
constexpr UINT kRunLineMessage = WM_APP + 1;
constexpr UINT kRunEndedMessage = WM_APP + 2;
constexpr UINT kPreviewMessage = WM_APP + 3;

struct PreviewResult {
  host::CheckReport report;
  std::vector<std::string> lines;  // what the reading wrote when it stopped on the file
  bool stopped;
};

// False while a preview or a run still goes.
bool StartPreview(HWND window, const std::string& utf8File, Conversion conversion);
// The run of the command line: `device` as port 1 at `baud`, --paced, the file, the conversion.
bool StartRun(HWND window, const std::string& device, uint32_t baud, bool paced,
              const std::string& utf8File, Conversion conversion);
// The command line's Ctrl-C, once; `times` 2 as when the console window is closed.
void CancelRun(int times = 1);
// Bytes of the block the device took, and the block's length (0 before it began).
void RunProgress(uint32_t& sent, uint32_t& total);

}  // namespace window
