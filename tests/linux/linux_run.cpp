// The table of rules both host builds keep (tests/host/host_run.h) over the Linux stand-in:
// /dev/ttyUSB0, a USB adapter with modem lines unless the case says otherwise.
#include <gtest/gtest.h>
#include <stdint.h>

#include "tests/host/host_run.h"
#include "tests/linux/fake_os.h"

namespace hostrun {

namespace {

Outcome RunOnLinux(const Setup& setup, const std::vector<std::string>& arguments) {
  fake::Config config;
  fake::Device device;
  device.scenario = hostfake::ScenarioOf(setup.scenario);
  device.modemLines = setup.modemLines;
  device.vanishAfterBytes = setup.vanishAfterBytes;
  config.devices.push_back(device);
  if (setup.stopAfterBytes >= 0) config.stops = {{setup.stopAfterBytes, setup.stopMicroseconds}};
  config.afterEndMicroseconds = setup.afterEndMicroseconds;
  const fake::Result r = fake::Run(config, arguments);
  Outcome o;
  static_cast<hostfake::RunOutcome&>(o) = r;
  o.calls = r.systemCalls;
  o.polls = r.polls;
  o.modemReads = r.modemReads;
  o.ctsFlow = r.ctsFlow;
  o.restored = r.settingsRestored;
  o.closed = r.closed;
  o.discarded = r.outputDiscarded;
  o.drainHung = r.drainHung;
  return o;
}

// A second of waiting for an answer: one sleep per 55 ms tick, and a few calls around each; the
// paced block: a sleep per tick and byte.
const Platform kLinux = {"/dev/ttyUSB0", "\n", {400, 25, UINT64_MAX, 62 + 25}, RunOnLinux};

}  // namespace

INSTANTIATE_TEST_SUITE_P(LinuxRun, HostRun, ::testing::ValuesIn(Cases(kLinux)), CaseName);

}  // namespace hostrun
