// What the Linux and the Windows stand-in's adapters of the conformance table share.
#pragma once
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/options.h"
#include "platform/host/host_system.h"
#include "platform/platform.h"
#include "run/program.h"
#include "serial/host/host_link.h"
#include "serial/serial.h"
#include "tests/conformance/link_platform.h"

namespace conformance {

// The data file in a folder of its own, removed with the object.
class DataFile {
 public:
  explicit DataFile(const std::string& bytes) {
    char pattern[] = "/tmp/tolvek-conformance-XXXXXX";
    if (mkdtemp(pattern)) folder_ = pattern;
    path_ = folder_ + "/baza.txt";
    std::ofstream(path_, std::ios::binary) << bytes;
  }
  ~DataFile() {
    unlink(path_.c_str());
    rmdir(folder_.c_str());
  }
  DataFile(const DataFile&) = delete;
  DataFile& operator=(const DataFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string folder_, path_;
};

inline std::vector<std::string> Arguments(const Setup& setup, const std::string& device,
                                          const std::string& file) {
  std::vector<std::string> args = {"--com1", device};
  if (setup.paced) args.push_back("--paced");
  args.push_back("1");
  args.push_back(std::to_string(setup.baud));
  args.push_back(file);
  return args;
}

// The operator lines after the port line and the line a host build adds after it, naming the
// port's device (no part of the link's rules); line ends LF or CR LF.
inline std::vector<std::string> LinesAfterPort(const std::string& output) {
  std::vector<std::string> lines;
  bool afterPort = false, deviceLine = false;
  size_t start = 0;
  for (size_t i = 0; i <= output.size(); ++i) {
    if (i < output.size() && output[i] != '\n') continue;
    std::string line = output.substr(start, i - start);
    start = i + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (i == output.size() && line.empty()) break;
    const bool device = deviceLine && line.rfind("Urządzenie: ", 0) == 0;
    deviceLine = false;
    if (afterPort && !device) lines.push_back(line);
    if (line.rfind("Port szeregowy", 0) == 0) afterPort = deviceLine = true;
  }
  return lines;
}

// What a whole run on a stand-in gives the table: its status, the lines after the port line,
// what the register logged and when the run ended.
template <class Result>
Outcome WholeRunOutcome(const Result& r) {
  Outcome outcome;
  outcome.status = r.status;
  outcome.lines = LinesAfterPort(r.terminal);
  outcome.log = r.log;
  outcome.endNs = r.endMicroseconds * 1000;
  return outcome;
}

// Direct's calls inside a stand-in's run: port 1 on `device` at the setup's speed opened as a
// run opens it, the body, then the link given back and the process ended.
inline void OpenLinkAround(const char* device, const Setup& setup,
                           const std::function<void()>& body) {
  host::ResetOptions();
  host::Options.ports[0] = device;
  ResetProgramState();
  LinkSettings.PortNumber = 1;
  LinkSettings.BaudRate = static_cast<int32_t>(setup.baud);
  OpenLink();
  body();
  host::CloseLink(false);
  host::sys::ExitProcess(0);
}

// Direct's outcome: what the register logged and when the run ended.
template <class Result>
Outcome DirectOutcome(const Result& r) {
  Outcome outcome;
  outcome.log = r.log;
  outcome.endNs = r.endMicroseconds * 1000;
  return outcome;
}

}  // namespace conformance
