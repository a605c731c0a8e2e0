// The conformance table's platform: the Linux build over the Linux stand-in (/dev/ttyUSB0, a
// device with modem lines).
#include <gtest/gtest.h>

#include "tests/conformance/host_support.h"
#include "tests/linux/fake_os.h"

namespace conformance {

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
  return WholeRunOutcome(r);
}

Outcome Direct(const Setup& setup, const std::function<void()>& body) {
  fake::Config config;
  fake::Device device;
  std::string error;
  EXPECT_TRUE(cashreg::ParseScenario(setup.scenario, device.scenario, error)) << error;
  config.devices.push_back(device);
  const fake::Result r = fake::Direct(config, [&] { OpenLinkAround("/dev/ttyUSB0", setup, body); });
  return DirectOutcome(r);
}

}  // namespace conformance
