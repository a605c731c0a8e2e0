// The conformance table's platform: the simulated PC running the DOS program's own serial link.
#include <gtest/gtest.h>

#include "serial/serial.h"
#include "testbed/pc/sim.h"
#include "tests/conformance/link_platform.h"
#include "text/cp852_utf8.h"

namespace conformance {

const char* PlatformName() {
  return "SimulatedPc";
}

Outcome Run(const Setup& setup) {
  cashreg::Scenario scenario;
  std::string error;
  // A copy, since a hangup may be appended to it: vanishAfterBytes 40 adds ",hangup=38", 0 to 3
  // all add ",hangup=1", and -1 adds nothing.
  std::string text = setup.scenario;
  // A device that vanishes: the register goes away (CTS and DSR off for good).
  if (setup.vanishAfterBytes >= 0)
    text +=
        ",hangup=" + std::to_string(setup.vanishAfterBytes > 2 ? setup.vanishAfterBytes - 2 : 1);
  EXPECT_TRUE(cashreg::ParseScenario(text, scenario, error)) << error;
  cashreg::CashRegister reg{scenario};
  sim::MachineConfig config;
  config.commandTail = "1 " + std::to_string(setup.baud) + " BAZA.TXT";
  config.files["BAZA.TXT"] = std::vector<uint8_t>(setup.data.begin(), setup.data.end());
  config.com[0].peer = &reg;
  // paced shows only in the DOS version given to the machine, 5.0 when it is true and 6.22 when it
  // is not.
  config.dosMajor = setup.paced ? 5 : 6;
  config.dosMinor = setup.paced ? 0 : 22;
  const sim::RunResult r = sim::Run(config);
  // The message is evaluated only when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(r.failures.empty()) << r.failures.front();
  Outcome outcome;
  outcome.status = r.exitStatus ? *r.exitStatus : -1;
  // The flag is tested before it is set, so the port line itself stays out. If no line begins with
  // that text, lines stays empty.
  bool afterPort = false;
  for (const std::string& line : r.lines) {
    if (afterPort) outcome.lines.push_back(cp852::ToUtf8(line, cp852::Controls::Question));
    if (line.rfind("Port szeregowy", 0) == 0) afterPort = true;
  }
  outcome.log = reg.Log();
  outcome.endNs = r.endTime;
  return outcome;
}

Outcome Direct(const Setup& setup, const std::function<void()>& body) {
  cashreg::Scenario scenario;
  std::string error;
  EXPECT_TRUE(cashreg::ParseScenario(setup.scenario, scenario, error)) << error;
  // The machine gets the register by pointer, so reg has to live until its log is read.
  cashreg::CashRegister reg{scenario};
  sim::MachineConfig config;
  config.com[0].peer = &reg;
  sim::Boot(config);
  sim::CallProgram([&] {
    LinkSettings.PortNumber = 1;
    LinkSettings.BaudRate = static_cast<int32_t>(setup.baud);
    OpenLink();
    body();
  });
  Outcome outcome;
  outcome.log = reg.Log();
  outcome.endNs = sim::Now();
  return outcome;
}

}  // namespace conformance
