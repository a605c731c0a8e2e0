// Fuzz target: the data file reader and the record block builder on the simulated PC, with disk
// faults injected, checked against the reference reading of the line rules (outcome, block
// bytes, error code, the message on the screen); GetField and PadRight against the reference
// field rule on the file's first bytes as one line.
//
// Input: the data file, then 8 settings bytes (params.h): file missing, open, read and close
// faults with their error codes and the failing offset, the probe's field number and width.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "fuzz/check.h"
#include "fuzz/params.h"
#include "fuzz/reference.h"
#include "protocol/protocol.h"
#include "run/run.h"
#include "testbed/pc/sim.h"

namespace {

using fuzzcheck::Finding;
using fuzzcheck::Printable;
using reference::Outcome;

constexpr size_t kSettings = 8;
const std::string kFileName = "BAZA.TXT";

Outcome FromProgram(BlockOutcome outcome) {
  switch (outcome) {
    case BlockOutcome::Built:
      return Outcome::Built;
    case BlockOutcome::OpenFailed:
      return Outcome::OpenFailed;
    case BlockOutcome::FormatError:
      return Outcome::FormatError;
    case BlockOutcome::TooManyRecords:
      return Outcome::TooManyRecords;
    case BlockOutcome::IoError:
      return Outcome::IoError;
  }
  Finding("BuildRecordBlock returned an outcome out of its range");
}

// The one line the outcome writes on the screen (UTF-8, as the simulated screen renders it).
std::string ScreenFor(Outcome outcome) {
  switch (outcome) {
    case Outcome::OpenFailed:
      return "Błąd otwarcia pliku   " + kFileName + "\n";
    case Outcome::FormatError:
      return "Błędny format pliku " + kFileName + "\n";
    case Outcome::TooManyRecords:
      return "Za dużo rekordów w pliku " + kFileName + "\n";
    case Outcome::Built:
    case Outcome::IoError:
    case Outcome::Stopped:
      return "";
  }
  return "?";
}

void CheckFieldRules(const std::vector<uint8_t>& data, uint8_t n, uint8_t width) {
  const std::string line(data.begin(), data.begin() + (data.size() < 255 ? data.size() : 255));
  const TextView field = GetField(fuzzcheck::ViewOf(line), n);
  const std::string got(reinterpret_cast<const char*>(field.bytes), field.length);
  const std::string expected = reference::Field(line, n);
  if (got != expected)
    Finding("GetField(\"" + Printable(line) + "\", " + std::to_string(n) + ") gave \"" +
            Printable(got) + "\", expected \"" + Printable(expected) + "\"");
  uint8_t padded[64];
  PadRight(field, width, padded);
  std::string expectedPadded = expected.substr(0, width);
  expectedPadded.resize(width, ' ');
  if (std::string(reinterpret_cast<const char*>(padded), width) != expectedPadded)
    Finding("PadRight(\"" + Printable(expected) + "\", " + std::to_string(width) + ") gave \"" +
            Printable(std::string(reinterpret_cast<const char*>(padded), width)) + "\"");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  fuzzcheck::SplitInput in = fuzzcheck::Split<kSettings>(input, size);
  FuzzedDataProvider settings(in.settings, in.settingsSize);
  const bool missing = settings.ConsumeIntegralInRange<uint8_t>(0, 31) == 31;
  sim::FileFaults faults;
  if (settings.ConsumeIntegralInRange<uint8_t>(0, 15) == 15)
    faults.openError = settings.ConsumeIntegralInRange<uint16_t>(1, 255);
  if (settings.ConsumeBool()) {
    faults.readFailsAt = settings.ConsumeIntegral<uint16_t>();
    faults.readError = settings.ConsumeIntegralInRange<uint16_t>(0, 255);
  }
  if (settings.ConsumeIntegralInRange<uint8_t>(0, 7) == 7)
    faults.closeError = settings.ConsumeIntegralInRange<uint16_t>(1, 255);
  const uint8_t fieldNumber = settings.ConsumeIntegralInRange<uint8_t>(1, 4);
  const uint8_t width = settings.ConsumeIntegralInRange<uint8_t>(0, 64);

  CheckFieldRules(in.data, fieldNumber, width);

  sim::MachineConfig config;
  if (!missing)
    config.files[kFileName] = in.data;
  else
    config.files["INNY.TXT"] = in.data;
  config.fileFaults = faults;
  sim::Boot(config);
  BlockOutcome outcome = BlockOutcome::Built;
  uint16_t ioError = 0;
  const std::optional<uint8_t> ended =
      sim::CallProgram([&] { outcome = BuildRecordBlock(fuzzcheck::ViewOf(kFileName), ioError); });
  const sim::RunResult result = sim::Finish();
  if (ended) Finding("BuildRecordBlock ended the process");
  if (!result.failures.empty()) Finding("simulator check: " + result.failures.front());

  const reference::Block expected =
      reference::RecordBlock(missing ? std::nullopt : std::optional(in.data), faults);
  const Outcome got = FromProgram(outcome);
  if (got != expected.outcome)
    Finding(std::string("outcome ") + reference::OutcomeName(got) + ", expected " +
            reference::OutcomeName(expected.outcome));
  if (got == Outcome::IoError && ioError != expected.ioError)
    Finding("I/O error code " + std::to_string(ioError) + ", expected " +
            std::to_string(expected.ioError));
  if (got == Outcome::Built) {
    const std::vector<uint8_t> block(SendBuffer, SendBuffer + SendCount);
    if (block != expected.bytes)
      Finding("record block \"" + Printable(block) + "\", expected \"" + Printable(expected.bytes) +
              "\"");
  }
  if (result.screen != ScreenFor(got))
    Finding("screen \"" + result.screen + "\", expected \"" + ScreenFor(got) + "\"");
  return 0;
}
