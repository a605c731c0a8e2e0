// tolvek-sim: runs the program on the simulated PC and shows the screen it leaves.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "cashreg/cash_register.h"
#include "testbed/pc/sim.h"

namespace {

// Turns the command line into a sim::MachineConfig, runs the simulated machine once, and reports
// the screen and captured output on stdout, failed checks on stderr and the outcome as the exit
// status. main takes the options first and joins the remaining arguments into the command tail.
// ParseDos signals bad text by returning false, while ParseCom leaves the process through
// UsageError. The cash registers are owned by a vector in main and the configuration holds plain
// pointers to them, so that vector must outlive sim::Run and the listings read after it.
constexpr int kUsageError = 64;
// A check of the simulator failed (the program's own status then goes to stderr), or the
// program never ended.
constexpr int kChecksFailed = 125;

const char kUsage[] =
    "usage: tolvek-sim [options] ARG...\n"
    "Runs the program on the simulated PC with ARG... as its command line (files relative to\n"
    "the current directory), prints the screen it leaves and exits with its exit status\n"
    "(125 when one of the simulator's checks failed).\n"
    "options:\n"
    "  --dos MAJOR.MINOR   DOS version (default 5.0)\n"
    "  --comN DEVICE       N = 1..4; DEVICE: none | uart=8250|16450|16550a|absent[,kasa=SCENARIO]\n"
    "                      (default: COM1 and COM2 uart=16550a with nothing attached)\n"
    "  --listing           print the cash register's control listing after the screen\n"
    "  --wire              print the bytes the cash register took, in hex\n"
    "  --                  end of options\n";

[[noreturn]] void UsageError(const std::string& message) {
  std::fprintf(stderr, "tolvek-sim: %s\n%s", message.c_str(), kUsage);
  std::exit(kUsageError);
}

// Stores into config only after both halves pass, so a refused text leaves the version as it was.
// "6.22" gives 6 and 22; "5." and ".0" fail because one side is empty.
bool ParseDos(const std::string& text, sim::MachineConfig& config) {
  const size_t dot = text.find('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == text.size()) return false;
  const std::string major = text.substr(0, dot);
  const std::string minor = text.substr(dot + 1);
  // Also refuses a second dot: "5.0.1" leaves "0.1" as the minor part.
  for (char c : major + minor)
    if (c < '0' || c > '9') return false;
  // Must come before std::stoi, which throws when a number does not fit an int. Three digits still
  // allow 999, hence the byte range check below.
  if (major.size() > 3 || minor.size() > 3) return false;
  const int majorValue = std::stoi(major);
  const int minorValue = std::stoi(minor);
  if (majorValue > 255 || minorValue > 255) return false;
  config.dosMajor = static_cast<uint8_t>(majorValue);
  config.dosMinor = static_cast<uint8_t>(minorValue);
  return true;
}

// DEVICE of --comN; a register's scenario runs to the end of the text (it has commas itself).
void ParseCom(int n, const std::string& device, sim::ComConfig& com,
              std::vector<std::unique_ptr<cashreg::CashRegister>>& registers) {
  const std::string option = "--com" + std::to_string(n);
  if (device == "none") {
    com = sim::ComConfig{};
    return;
  }
  if (device.rfind("uart=", 0) != 0)
    UsageError(option + ": expected none or uart=KIND, got '" + device + "'");
  const size_t comma = device.find(',');
  // 5 is the length of "uart=". In "uart=8250,kasa=..." the comma is at 9, so four characters are
  // taken.
  const std::string kind =
      device.substr(5, comma == std::string::npos ? std::string::npos : comma - 5);
  // Starting from the defaults drops whatever an earlier option for the same port set, its peer
  // included.
  com = sim::ComConfig{};
  if (kind == "8250") {
    com.kind = sim::UartKind::Uart8250;
  } else if (kind == "16450") {
    com.kind = sim::UartKind::Uart16450;
  } else if (kind == "16550a") {
    com.kind = sim::UartKind::Uart16550A;
  } else if (kind == "absent") {
    com.kind = sim::UartKind::Absent;
  } else {
    UsageError(option + ": unknown UART '" + kind + "' (8250, 16450, 16550a or absent)");
  }
  if (comma == std::string::npos) return;
  const std::string rest = device.substr(comma + 1);
  if (rest.rfind("kasa=", 0) != 0)
    UsageError(option + ": expected kasa=SCENARIO after the UART, got '" + rest + "'");
  cashreg::Scenario scenario;
  std::string error;
  if (!cashreg::ParseScenario(rest.substr(5), scenario, error))
    UsageError(option + ": bad scenario '" + rest.substr(5) + "': " + error);
  // The unique_ptr keeps the register at a fixed address when the vector grows, so the peer
  // pointers handed out earlier stay valid.
  registers.push_back(std::make_unique<cashreg::CashRegister>(scenario));
  com.peer = registers.back().get();
}

}  // namespace

int main(int argc, char** argv) {
  sim::MachineConfig config;
  std::vector<std::unique_ptr<cashreg::CashRegister>> registers;
  std::array<cashreg::CashRegister*, 4> registerOn{};
  bool listing = false;
  bool wire = false;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") {
      ++i;
      break;
    }
    // The first argument without a leading "--" ends the options, so one such as "-x" goes to the
    // simulated program.
    if (arg.rfind("--", 0) != 0) break;
    // Advances i past the value, so an option that takes one must call this exactly once.
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) UsageError(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--dos") {
      const std::string v = value();
      if (!ParseDos(v, config))
        UsageError("--dos: expected MAJOR.MINOR such as 6.22, got '" + v + "'");
    } else if (arg.size() == 6 && arg.rfind("--com", 0) == 0 && arg[5] >= '1' && arg[5] <= '4') {
      const int n = arg[5] - '0';
      ParseCom(n, value(), config.com[n - 1], registers);
      // The downcast holds because ParseCom stores nothing but a CashRegister or null in peer. A
      // later "none" for the port clears the entry again.
      registerOn[n - 1] = static_cast<cashreg::CashRegister*>(config.com[n - 1].peer);
    } else if (arg == "--listing") {
      listing = true;
    } else if (arg == "--wire") {
      wire = true;
    } else if (arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else {
      UsageError("unknown option " + arg);
    }
  }
  // Each argument brings its own leading space, which counts towards the limit: FILE.TXT and 1
  // make " FILE.TXT 1", 11 bytes.
  for (; i < argc; ++i) config.commandTail += std::string(" ") + argv[i];
  if (config.commandTail.size() > 127)
    UsageError("the command line is longer than DOS's 127 bytes");

  sim::RunResult result;
  try {
    result = sim::Run(config);
  } catch (const std::invalid_argument& refused) {
    std::fprintf(stderr, "tolvek-sim: %s\n", refused.what());
    return kUsageError;
  }
  std::fputs(result.screen.c_str(), stdout);
  for (int n = 0; n < 4; ++n) {
    const cashreg::CashRegister* reg = registerOn[n];
    if (reg == nullptr) continue;
    if (listing) {
      std::printf("--- COM%d control listing ---\n%s", n + 1, reg->ControlListing().c_str());
    }
    if (wire) {
      std::printf("--- COM%d bytes taken ---\n", n + 1);
      // Sixteen bytes go on a row and the last byte ends its row too: 18 bytes print as rows of 16
      // and 2.
      const std::vector<uint8_t> bytes = reg->BytesFromPc();
      for (size_t k = 0; k < bytes.size(); ++k)
        std::printf("%02X%c", bytes[k], (k + 1) % 16 == 0 || k + 1 == bytes.size() ? '\n' : ' ');
    }
  }
  if (!result.standardOutput.empty()) {
    std::fputs("--- standard output ---\n", stdout);
    std::fwrite(result.standardOutput.data(), 1, result.standardOutput.size(), stdout);
  }
  // Brings the screen out before the messages on stderr when both streams go to the same place.
  std::fflush(stdout);
  for (const std::string& failure : result.failures)
    std::fprintf(stderr, "tolvek-sim: check failed: %s\n", failure.c_str());
  // A run that never ended has a failure of its own.
  if (result.failures.empty() && result.exitStatus) return *result.exitStatus;
  // Tests whether a status is there, not its value, so a status of 0 is reported as well.
  if (result.exitStatus)
    std::fprintf(stderr, "tolvek-sim: the program's exit status was %u\n", *result.exitStatus);
  return kChecksFailed;
}
