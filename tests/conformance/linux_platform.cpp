// The conformance table's platform: the Linux build over the Linux stand-in (/dev/ttyUSB0, a
// device with modem lines).
#include <gtest/gtest.h>

#include "platform/host/host.h"
#include "platform/platform.h"
#include "serial/serial.h"
#include "tests/conformance/host_support.h"
#include "tests/linux/fake_os.h"

namespace conformance {

// The name becomes part of the test's name, so it is kept to letters only.
const char* PlatformName() {
  return "LinuxStandIn";
}

Outcome Run(const Setup& setup) {
  fake::Config config;
  fake::Device device;
  std::string error;
  EXPECT_TRUE(cashreg::ParseScenario(setup.scenario, device.scenario, error)) << error;
  device.vanishAfterBytes = setup.vanishAfterBytes;
  config.devices.push_back(device);
  const DataFile file(setup.data);
  const fake::Result r = fake::Run(config, Arguments(setup, device.path, file.path()));
  Outcome outcome;
  outcome.status = r.status;
  outcome.lines = LinesAfterPort(r.terminal);
  outcome.log = r.log;
  outcome.endNs = r.endMicroseconds * 1000;
  return outcome;
}

// Only the setup's scenario and baud count here, and status and lines keep their defaults, -1 and
// empty.
Outcome Direct(const Setup& setup, const std::function<void()>& body) {
  fake::Config config;
  fake::Device device;
  std::string error;
  EXPECT_TRUE(cashreg::ParseScenario(setup.scenario, device.scenario, error)) << error;
  config.devices.push_back(device);
  const fake::Result r = fake::Direct(config, [&] {
    host::ResetOptions();
    host::Options.ports[0] = "/dev/ttyUSB0";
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
