// Fuzz target: the number and argument reading. The input is a DOS command tail: the simulated
// DOS splits it into arguments, ReadNumber reads each of them and the whole input as one
// argument, and ParseParameters with ReportParameters turn the first two into the port and the
// speed; all checked against the reference readings (arguments, numbers, the port line and the
// default notice on the screen).
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "fuzz/check.h"
#include "fuzz/reference.h"
#include "platform/platform.h"
#include "run/run.h"
#include "serial/serial.h"
#include "testbed/pc/sim.h"

namespace {

using fuzzcheck::Finding;
using fuzzcheck::Printable;

std::string NumberText(const std::optional<int32_t>& n) {
  return n ? std::to_string(*n) : "not a number";
}

void CheckNumber(const std::string& argument) {
  int32_t value = 0x5A5A5A5A;
  const bool read = ReadNumber(fuzzcheck::ViewOf(argument), value);
  const std::optional<int32_t> got = read ? std::optional(value) : std::nullopt;
  const std::optional<int32_t> expected = reference::Number(argument.substr(0, 255));
  if (got != expected)
    Finding("ReadNumber(\"" + Printable(argument) + "\") gave " + NumberText(got) + ", expected " +
            NumberText(expected));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  const std::string tail(reinterpret_cast<const char*>(input), size);
  CheckNumber(tail);

  sim::MachineConfig config;
  config.commandTail = tail;
  sim::Boot(config);
  const std::vector<std::string> expected = reference::Arguments(tail);
  if (platform::ArgumentCount() != expected.size())
    Finding("ArgumentCount " + std::to_string(platform::ArgumentCount()) + ", expected " +
            std::to_string(expected.size()) + " in \"" + Printable(tail) + "\"");
  for (size_t n = 0; n <= expected.size() + 1; ++n) {
    const TextView argument = platform::Argument(static_cast<uint8_t>(n));
    const std::string got(reinterpret_cast<const char*>(argument.bytes), argument.length);
    const std::string want = n >= 1 && n <= expected.size() ? expected[n - 1] : "";
    if (got != want)
      Finding("Argument(" + std::to_string(n) + ") \"" + Printable(got) + "\", expected \"" +
              Printable(want) + "\"");
    CheckNumber(got);
  }

  const std::optional<uint8_t> ended =
      sim::CallProgram([] { ReportParameters(ParseParameters()); });
  const sim::RunResult result = sim::Finish();
  if (ended) Finding("the parameters ended the process");
  if (!result.failures.empty()) Finding("simulator check: " + result.failures.front());
  const reference::Parameters parameters = reference::ParametersOf(expected);
  if (LinkSettings.PortNumber != parameters.port || LinkSettings.BaudRate != parameters.baud)
    Finding("port " + std::to_string(LinkSettings.PortNumber) + " at " +
            std::to_string(LinkSettings.BaudRate) + ", expected " +
            std::to_string(parameters.port) + " at " + std::to_string(parameters.baud));
  const std::string screen =
      std::string(parameters.valid
                      ? ""
                      : "Nieznany numer portu/szybkość transmisji.Przyjęto parametry domyślne.\n") +
      "Port szeregowy: " + std::to_string(parameters.port) +
      ", szybkość transmisji: " + std::to_string(parameters.baud) + "\n";
  if (result.screen != screen)
    Finding("screen \"" + result.screen + "\", expected \"" + screen + "\"");
  return 0;
}
