// The conformance table's platform: the Windows build over the Windows stand-in (COM7, a port
// with modem lines), its output redirected.
#include <gtest/gtest.h>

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
  port.vanishAfterBytes = setup.vanishAfterBytes;
  config.ports.push_back(port);
  const DataFile file(setup.data);
  const winfake::Result r = winfake::Run(config, Arguments(setup, "COM7", file.path()));
  return WholeRunOutcome(r);
}

Outcome Direct(const Setup& setup, const std::function<void()>& body) {
  winfake::Config config;
  winfake::Port port;
  std::string error;
  EXPECT_TRUE(cashreg::ParseScenario(setup.scenario, port.scenario, error)) << error;
  config.ports.push_back(port);
  const winfake::Result r = winfake::Direct(config, [&] { OpenLinkAround("COM7", setup, body); });
  return DirectOutcome(r);
}

}  // namespace conformance
