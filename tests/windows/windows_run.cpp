// The table of rules both host builds keep (tests/host/host_run.h) over the Windows stand-in:
// COM7 with modem lines unless the case says otherwise, its output redirected.
#include <gtest/gtest.h>
#include <stdint.h>

#include "tests/host/host_run.h"
#include "tests/windows/fake_windows.h"

namespace hostrun {

namespace {

Outcome RunOnWindows(const Setup& setup, const std::vector<std::string>& arguments) {
  winfake::Config config;
  winfake::Port port;
  port.scenario = hostfake::ScenarioOf(setup.scenario);
  port.modemLines = setup.modemLines;
  port.vanishAfterBytes = setup.vanishAfterBytes;
  config.ports.push_back(port);
  if (setup.stopAfterBytes >= 0) config.stops = {{setup.stopAfterBytes, setup.stopMicroseconds}};
  config.afterEndMicroseconds = setup.afterEndMicroseconds;
  const winfake::Result r = winfake::Run(config, arguments);
  Outcome o;
  static_cast<hostfake::RunOutcome&>(o) = r;
  o.calls = r.calls;
  o.modemReads = r.modemReads;
  o.ctsFlow = r.ctsFlow;
  o.restored = r.stateRestored;
  o.closed = r.portClosed;
  o.discarded = r.outputPurged;
  o.drainHung = r.flushHung;
  return o;
}

// A second of waiting for the answer: a look at the port and a sleep every millisecond; the
// paced block: a few dozen calls a byte. No poll here.
const Platform kWindows = {"COM7", "\r\n", {8000, UINT64_MAX, 62 * 40, UINT64_MAX}, RunOnWindows};

}  // namespace

INSTANTIATE_TEST_SUITE_P(WindowsRun, HostRun, ::testing::ValuesIn(Cases(kWindows)), CaseName);

}  // namespace hostrun
