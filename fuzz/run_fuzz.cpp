// Fuzz target: whole runs of the program on a fresh simulated PC each time, with the machine,
// its UARTs, the register's scenario, the command tail, the data file, disk faults and a
// Ctrl-Break all taken from the input. Every run must pass the simulator's own checks (vectors
// and the 8259 mask given back, end of interrupt sent, no port of no device touched, no console
// or file access while the timer handler is hooked, an end before the time limit) and the rules
// of a run:
// - a machine with two UARTs on one port, or a UART over the 8259, is refused, and only that;
// - the exit status is the one the arguments, the port table and the reference reading of the
//   data file call for (1 for every stop before a transfer, the DOS error code after an I/O
//   error with its report on standard output, 0 or 2 after a transfer), or 255 after a break;
// - the program writes only to the eight registers of the chosen port's UART and the 8259, and
//   to no port at all when it stops before opening one;
// - the register takes nothing unless a block was built, and then only a prefix of ESC "?" and
//   the reference block; status 0 only when it took all of it.
//
// TOLVEK_FUZZ_SHOW=1 in the environment shows each run (machine, status, screen).
//
// Input: the command tail, a line feed, the data file, then 64 settings bytes (params.h); zero
// settings are DOS 5.0, COM1 and COM2 16550A UARTs, the register (ack) on COM1, no faults.
// Settings mode "host directory" puts the file on disk under a root with another BAZA.TXT
// outside it, so a name that climbs out of the drive's root shows in the block.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "cashreg/cash_register.h"
#include "fuzz/check.h"
#include "fuzz/params.h"
#include "fuzz/reference.h"
#include "testbed/pc/sim.h"

namespace {

using fuzzcheck::Finding;
using fuzzcheck::Printable;

constexpr size_t kSettings = fuzzcheck::kMaxSettings;
constexpr uint16_t kStandardBase[4] = {0x03F8, 0x02F8, 0x03E8, 0x02E8};
constexpr uint16_t kPicCommand = 0x20;
constexpr uint16_t kPicMask = 0x21;
constexpr uint16_t kSystemBoardPortsEnd = 0x100;  // no serial port below
const std::string kFileName = "BAZA.TXT";
const std::vector<uint8_t> kOutsideFile = {'O', 'U',  'T', 'S',  'I', 'D',
                                           'E', '\t', 'X', '\r', '\n'};

struct Setup {
  sim::MachineConfig config;
  std::unique_ptr<cashreg::CashRegister> reg;
  int regCom = -1;  // 0..3, or -1 for none
  cashreg::Scenario scenario;
  bool hostDirectory = false;
  std::vector<uint8_t> file;
};

// A drive root on disk for one run: the data file in it, another BAZA.TXT beside the root.
// Removed after the run (left behind only by a finding, which ends the process).
struct HostDrive {
  explicit HostDrive(const std::vector<uint8_t>& file)
      : top(std::filesystem::temp_directory_path() /
            ("tolvek-fuzz-run-" + std::to_string(getpid()))) {
    std::filesystem::create_directories(top / "root");
    Write(top / kFileName, kOutsideFile);
    Write(top / "root" / kFileName, file);
  }
  ~HostDrive() {
    std::error_code ignored;
    std::filesystem::remove_all(top, ignored);
  }
  HostDrive(const HostDrive&) = delete;
  HostDrive& operator=(const HostDrive&) = delete;

  static void Write(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  std::filesystem::path Root() const { return top / "root"; }

  const std::filesystem::path top;
};

void ReadSettings(FuzzedDataProvider& s, Setup& setup) {
  sim::MachineConfig& c = setup.config;
  static constexpr uint8_t kVersions[][2] = {{5, 0}, {6, 22}, {7, 10}, {3, 30},
                                             {4, 0}, {6, 20}, {7, 0},  {10, 0}};
  const auto& version = kVersions[s.ConsumeIntegralInRange<uint8_t>(0, 7)];
  c.dosMajor = version[0];
  c.dosMinor = version[1];

  static constexpr sim::UartKind kKinds[] = {sim::UartKind::None, sim::UartKind::Absent,
                                             sim::UartKind::Uart8250, sim::UartKind::Uart16450,
                                             sim::UartKind::Uart16550A};
  // Bases at the edges: the standard ones, a neighbour's registers, the system board's ports,
  // the top of the I/O space.
  static constexpr uint16_t kBases[] = {0x03F8, 0x02F8, 0x03E8, 0x02E8, 0x03FC, 0x02FA,
                                        0x001E, 0x0020, 0x00F8, 0x00FF, 0x0100, 0xFFF8,
                                        0xFFF9, 0xFFFF, 0x0001, 0x03F0};
  for (sim::ComConfig& com : c.com) {
    const uint8_t kind = s.ConsumeIntegralInRange<uint8_t>(0, 7);
    if (kind >= 1 && kind <= 5) com.kind = kKinds[kind - 1];
    if (s.ConsumeIntegralInRange<uint8_t>(0, 7) == 7)
      com.base = s.ConsumeBool() ? s.PickValueInArray(kBases) : s.ConsumeIntegral<uint16_t>();
    com.ctsIdle = s.ConsumeBool();
    if (s.ConsumeIntegralInRange<uint8_t>(0, 15) == 15)
      com.waitingByte = s.ConsumeIntegral<uint8_t>();
  }
  if (s.ConsumeIntegralInRange<uint8_t>(0, 3) == 3) {
    const uint16_t divisor = s.ConsumeIntegral<uint16_t>();
    const uint8_t lineControl = s.ConsumeIntegral<uint8_t>();
    const uint8_t modemControl = s.ConsumeIntegral<uint8_t>();
    for (sim::ComConfig& com : c.com) {
      com.divisor = divisor;
      com.lineControl = lineControl;
      com.modemControl = modemControl;
    }
  }

  const uint8_t regCom = s.ConsumeIntegralInRange<uint8_t>(0, 5);
  setup.regCom = regCom <= 3 ? regCom : -1;
  cashreg::Scenario& r = setup.scenario;
  static constexpr cashreg::Answer kAnswers[] = {cashreg::Answer::Ack, cashreg::Answer::Nak,
                                                 cashreg::Answer::Other, cashreg::Answer::None};
  const uint8_t answer = s.ConsumeIntegralInRange<uint8_t>(0, 7);
  r.answer = answer < 4 ? kAnswers[answer] : cashreg::Answer::Ack;
  r.otherByte = s.ConsumeIntegral<uint8_t>();
  static constexpr cashreg::CtsMode kCts[] = {cashreg::CtsMode::On, cashreg::CtsMode::Never,
                                              cashreg::CtsMode::DropAfter, cashreg::CtsMode::Pause};
  r.cts = kCts[s.ConsumeIntegralInRange<uint8_t>(0, 3)];
  r.ctsDropAfter =
      s.ConsumeIntegralInRange<uint16_t>(r.cts == cashreg::CtsMode::Pause ? 1 : 0, 1200);
  r.noise = s.ConsumeBool();
  r.noiseByte = s.ConsumeIntegral<uint8_t>();
  r.answerDelay =
      2 * sim::kMillisecond + s.ConsumeIntegralInRange<uint16_t>(0, 1500) * sim::kMillisecond;
  static constexpr uint32_t kBauds[] = {0, 9600, 19200, 4800, 38400, 1200, 115200, 2400};
  r.baud = kBauds[s.ConsumeIntegralInRange<uint8_t>(0, 7)];

  if (s.ConsumeIntegralInRange<uint8_t>(0, 15) == 15)
    c.fileFaults.openError = s.ConsumeIntegralInRange<uint16_t>(1, 255);
  if (s.ConsumeIntegralInRange<uint8_t>(0, 3) == 3) {
    c.fileFaults.readFailsAt = s.ConsumeIntegral<uint16_t>();
    c.fileFaults.readError = s.ConsumeIntegralInRange<uint16_t>(1, 255);
  }
  if (s.ConsumeIntegralInRange<uint8_t>(0, 7) == 7)
    c.fileFaults.closeError = s.ConsumeIntegralInRange<uint16_t>(1, 255);

  if (s.ConsumeIntegralInRange<uint8_t>(0, 7) == 7)
    c.breakAt = s.ConsumeIntegralInRange<uint32_t>(0, 3000) * sim::kMillisecond;
  c.graphicsModeAtStart = s.ConsumeIntegralInRange<uint8_t>(0, 15) == 15;
  c.startAttribute = static_cast<uint8_t>(0x07 ^ s.ConsumeIntegral<uint8_t>());
  if (s.ConsumeIntegralInRange<uint8_t>(0, 7) == 7)
    c.startTickCount = 0x001800B0u - s.ConsumeIntegralInRange<uint32_t>(0, 400);
  c.startPicMask = static_cast<uint8_t>(0xB8 ^ s.ConsumeIntegral<uint8_t>());
  c.firstTickAt = (10 + s.ConsumeIntegralInRange<uint8_t>(0, 44)) * sim::kMillisecond;
  setup.hostDirectory = s.ConsumeIntegralInRange<uint8_t>(0, 7) == 7;
  // Settings added later come last, so that the seeds keep their meaning.
  if (r.cts == cashreg::CtsMode::Pause)
    r.ctsPause = s.ConsumeIntegralInRange<uint16_t>(0, 1500) * sim::kMillisecond;
  if (s.ConsumeIntegralInRange<uint8_t>(0, 3) == 3)
    r.hangupAfter = s.ConsumeIntegralInRange<uint16_t>(1, 1200);
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string UpperAscii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Whether a DOS file name opens the data file: in the map of files, the whole name matched
// without regard to case; on disk, a path whose "." and ".." stay at the drive's root (it has
// no directories) and whose last part is the file.
bool NamesTheFile(const std::string& argument, bool hostDirectory) {
  const std::string name = argument.substr(0, 79);
  if (!hostDirectory) return UpperAscii(name) == kFileName;
  std::string path = name.size() >= 2 && name[1] == ':' ? name.substr(2) : name;
  std::vector<std::string> parts(1);
  for (const char c : path) {
    if (c == '\\' || c == '/')
      parts.emplace_back();
    else
      parts.back() += c;
  }
  std::vector<std::string> named;
  for (const std::string& part : parts)
    if (!part.empty()) named.push_back(part);
  if (named.empty()) return false;
  for (size_t i = 0; i + 1 < named.size(); ++i)
    if (named[i] != "." && named[i] != "..") return false;
  return UpperAscii(named.back()) == kFileName;
}

// A UART that is there answers at its eight ports; a BIOS table entry with nothing behind it
// answers nowhere.
bool Answers(sim::UartKind kind) {
  return kind == sim::UartKind::Uart8250 || kind == sim::UartKind::Uart16450 ||
         kind == sim::UartKind::Uart16550A;
}

uint16_t EntryBase(const sim::MachineConfig& c, int com) {
  if (com < 0 || com > 3 || c.com[com].kind == sim::UartKind::None) return 0;
  return c.com[com].base != 0 ? c.com[com].base : kStandardBase[com];
}

// Two UARTs whose eight registers overlap, or a UART over the 8259's ports.
bool TwoDevicesShareAPort(const sim::MachineConfig& c) {
  std::vector<uint32_t> bases;
  for (int i = 0; i < 4; ++i) {
    if (!Answers(c.com[i].kind)) continue;
    const uint32_t base = EntryBase(c, i);
    for (const uint16_t pic : {kPicCommand, kPicMask})
      if (pic >= base && pic < base + 8) return true;
    for (const uint32_t other : bases)
      if (other < base + 8 && base < other + 8) return true;
    bases.push_back(base);
  }
  return false;
}

std::string Describe(const Setup& setup, const sim::RunResult& r) {
  const sim::MachineConfig& c = setup.config;
  std::string text = "tail \"" + Printable(c.commandTail) + "\", DOS " +
                     std::to_string(c.dosMajor) + "." + std::to_string(c.dosMinor) + ", COM";
  for (const sim::ComConfig& com : c.com)
    text += " " + std::to_string(static_cast<int>(com.kind)) + "@" + std::to_string(com.base);
  const cashreg::Scenario& k = setup.scenario;
  text += std::string(setup.hostDirectory ? ", file on disk" : "") + ", register on COM" +
          std::to_string(setup.regCom + 1) + " (answer " +
          std::to_string(static_cast<int>(k.answer)) + ", CTS mode " +
          std::to_string(static_cast<int>(k.cts)) + " after " + std::to_string(k.ctsDropAfter) +
          " for " + std::to_string(k.ctsPause / sim::kMillisecond) + " ms, hang-up after " +
          std::to_string(k.hangupAfter) + ", noise " + (k.noise ? "on" : "off") + ", delay " +
          std::to_string(k.answerDelay / sim::kMillisecond) + " ms, baud " +
          std::to_string(k.baud) + "), faults " + std::to_string(c.fileFaults.openError) + "/" +
          (c.fileFaults.readFailsAt ? std::to_string(*c.fileFaults.readFailsAt) : "-") + "/" +
          std::to_string(c.fileFaults.closeError) + ", break at " +
          (c.breakAt ? std::to_string(*c.breakAt / sim::kMillisecond) + " ms" : "-") +
          ", ended at " + std::to_string(r.endTime / sim::kSecond) + " s, status " +
          (r.exitStatus ? std::to_string(*r.exitStatus) : "none") + "\nscreen:\n" + r.screen;
  for (const std::string& failure : r.failures) text += "failure: " + failure + "\n";
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  fuzzcheck::SplitInput in = fuzzcheck::Split<kSettings>(input, size);
  FuzzedDataProvider settings(in.settings, in.settingsSize);
  Setup setup;
  ReadSettings(settings, setup);
  sim::MachineConfig& c = setup.config;
  const auto lineEnd = std::find(in.data.begin(), in.data.end(), '\n');
  c.commandTail.assign(in.data.begin(), lineEnd);
  if (lineEnd != in.data.end()) setup.file.assign(lineEnd + 1, in.data.end());
  std::optional<HostDrive> drive;
  if (setup.hostDirectory) {
    drive.emplace(setup.file);
    c.hostDirectory = drive->Root().string();
  } else {
    c.files[kFileName] = setup.file;
  }
  if (setup.regCom >= 0) {
    setup.reg = std::make_unique<cashreg::CashRegister>(setup.scenario);
    c.com[setup.regCom].peer = setup.reg.get();
  }

  // A machine no PC can be is refused before anything runs.
  const bool impossible = TwoDevicesShareAPort(c);
  if (sim::ConfigError(c).empty() == impossible)
    Finding(std::string("machine ") + (impossible ? "accepted" : "refused") + ": COM bases " +
            std::to_string(c.com[0].base) + " " + std::to_string(c.com[1].base) + " " +
            std::to_string(c.com[2].base) + " " + std::to_string(c.com[3].base) + " (" +
            sim::ConfigError(c) + ")");
  if (impossible) {
    if (getenv("TOLVEK_FUZZ_SHOW")) fprintf(stderr, "refused: %s\n", sim::ConfigError(c).c_str());
    try {
      sim::Run(c);
    } catch (const std::invalid_argument&) {
      return 0;
    }
    Finding("an impossible machine ran");
  }

  // What the run must come to.
  const std::vector<std::string> arguments = reference::Arguments(c.commandTail);
  const reference::Parameters parameters = reference::ParametersOf(arguments);
  const int com = parameters.port - 1;
  const uint16_t base = EntryBase(c, com);
  const bool started = arguments.size() >= 3;
  const bool portExists = started && com < 4 && base >= kSystemBoardPortsEnd && base <= 0xFFF8;
  std::optional<reference::Block> block;
  if (portExists)
    block = reference::RecordBlock(
        NamesTheFile(arguments[2], setup.hostDirectory) ? std::optional(setup.file) : std::nullopt,
        c.fileFaults);
  // Every byte may wait for CTS up to the send timeout (about a second) and, paced, for a
  // tick first; a run longer than that for its block hangs.
  const size_t blockBytes =
      block && block->outcome == reference::Outcome::Built ? block->bytes.size() : 0;
  c.timeLimit =
      60 * sim::kSecond + static_cast<sim::Nanoseconds>(2 + blockBytes) * 1250 * sim::kMillisecond;

  const sim::RunResult r = sim::Run(c);
  const auto fail = [&](const std::string& what) { Finding(what + "\n" + Describe(setup, r)); };
  if (getenv("TOLVEK_FUZZ_SHOW")) fprintf(stderr, "%s", Describe(setup, r).c_str());
  if (!r.failures.empty()) fail("simulator checks failed");
  if (!r.exitStatus) fail("no exit status");
  const uint8_t status = *r.exitStatus;

  std::vector<uint8_t> expectedStatuses;
  if (!portExists)
    expectedStatuses = {1};
  else if (block->outcome == reference::Outcome::IoError)
    expectedStatuses = {static_cast<uint8_t>(block->ioError)};
  else if (block->outcome == reference::Outcome::Built)
    expectedStatuses = {0, 2};
  else
    expectedStatuses = {1};
  if (c.breakAt) expectedStatuses.push_back(255);
  if (std::find(expectedStatuses.begin(), expectedStatuses.end(), status) == expectedStatuses.end())
    fail(
        "exit status " + std::to_string(status) + " not one this run can end with" +
        (block ? std::string(" (data file: ") + reference::OutcomeName(block->outcome) + ")" : ""));

  // A break ends the run at the next console line or at its end, so after one the run may
  // have stopped anywhere before its report.
  const bool broken = c.breakAt && status == 255 && EndsWith(r.screen, "^C\n");
  const std::string stdoutText(r.standardOutput.begin(), r.standardOutput.end());
  if (block && block->outcome == reference::Outcome::IoError && !(broken && stdoutText.empty())) {
    char report[40];
    snprintf(report, sizeof report, "Runtime error %03u at ", block->ioError);
    if (stdoutText.rfind(report, 0) != 0 || stdoutText.size() != std::string(report).size() + 12 ||
        !EndsWith(stdoutText, ".\r\n"))
      fail("I/O error report \"" + Printable(stdoutText) + "\"");
  } else if (!stdoutText.empty()) {
    fail("standard output \"" + Printable(stdoutText) + "\" without an I/O error");
  }

  for (const sim::PortWrite& w : r.portWrites) {
    const bool uart = portExists && w.port >= base && w.port < base + 8;
    const bool pic = portExists && !w.byBios && (w.port == kPicCommand || w.port == kPicMask);
    if (!uart && !pic)
      fail(std::string(w.byBios ? "BIOS" : "program") + " wrote port " + std::to_string(w.port));
  }

  // The register is on the line the program drives when its UART is at the entry's base; an
  // entry pointing into its UART's registers drives them in a wrong order, and nothing can be
  // said of the bytes then.
  const bool regAttached = setup.reg && Answers(c.com[setup.regCom].kind);
  const uint16_t regBase = regAttached ? EntryBase(c, setup.regCom) : 0;
  const bool regOnLine = regAttached && portExists && regBase == base;
  const bool regAskew =
      regAttached && portExists && !regOnLine && regBase < base + 8 && base < regBase + 8;
  const std::vector<uint8_t> taken = setup.reg ? setup.reg->BytesFromPc() : std::vector<uint8_t>();
  std::vector<uint8_t> sent;
  if (block && block->outcome == reference::Outcome::Built && regOnLine) {
    sent = {0x1B, 0x3F};
    sent.insert(sent.end(), block->bytes.begin(), block->bytes.end());
  }
  if (!regAskew &&
      (taken.size() > sent.size() || !std::equal(taken.begin(), taken.end(), sent.begin())))
    fail("the register took \"" + Printable(taken) + "\", not a prefix of \"" + Printable(sent) +
         "\"");
  if (status == 0 && !regAskew) {
    if (sent.empty() || taken != sent) fail("status 0 but the register did not take the block");
    if (!EndsWith(r.screen, "Program zakończony bezbłędnie\n"))
      fail("status 0 without the closing line");
  }
  const bool ioErrorStatus = block && block->outcome == reference::Outcome::IoError &&
                             status == static_cast<uint8_t>(block->ioError);
  if (status == 255 && !ioErrorStatus && !broken) fail("status 255 without a break and ^C");
  return 0;
}
