// The conformance table's platform: the Windows build over the Windows stand-in (COM7, a port
// with modem lines), its output redirected.
#include <gtest/gtest.h>

#include "platform/host/host.h"
#include "platform/platform.h"
#include "serial/serial.h"
#include "tests/conformance/host_support.h"
#include "tests/windows/fake_windows.h"

namespace conformance {

const char* PlatformName() {
  return "WindowsStandIn";
}

Outcome Run(const Setup& setup) {
  winfake::Config config;
  winfake::Port port;
  std::string error;
  EXPECT_TRUE(cashreg::ParseScenario(setup.scenario, port.scenario, error)) << error;
  // The limit is passed on as it is, -1 for never included; no allowance is taken off it.
  port.vanishAfterBytes = setup.vanishAfterBytes;
  config.ports.push_back(port);
  const DataFile file(setup.data);
  const winfake::Result r = winfake::Run(config, Arguments(setup, "COM7", file.path()));
  Outcome outcome;
  outcome.status = r.status;
  outcome.lines = LinesAfterPort(r.terminal);
  outcome.log = r.log;
  outcome.endNs = r.endMicroseconds * 1000;
  return outcome;
}

// Of the setup only scenario and baud are used; a limit in vanishAfterBytes has no effect on this
// path.
Outcome Direct(const Setup& setup, const std::function<void()>& body) {
  winfake::Config config;
  winfake::Port port;
  std::string error;
  EXPECT_TRUE(cashreg::ParseScenario(setup.scenario, port.scenario, error)) << error;
  config.ports.push_back(port);
  const winfake::Result r = winfake::Direct(config, [&] {
    host::ResetOptions();
    // Slots count from 0 and port numbers from 1, so slot 0 goes with PortNumber 1 below.
    host::Options.ports[0] = "COM7";
    ResetProgramState();
    LinkSettings.PortNumber = 1;
    LinkSettings.BaudRate = static_cast<int32_t>(setup.baud);
    OpenLink();
    body();
    host::CloseLink(false);
    host::sys::ExitProcess(0);
  });
  Outcome outcome;
  outcome.log = r.log;
  outcome.endNs = r.endMicroseconds * 1000;
  return outcome;
}

}  // namespace conformance
