// kasa-sim's command line: a table of its options, each with the value it takes and what it
// sets, then the rules between them.
#include <stdint.h>

#include <string>

#include "cashreg/bridge.h"

namespace cashreg {
namespace {

// Takes decimal digits only: an empty text, a sign, a space or a suffix such as "64k" is refused.
// Both bounds are inclusive, and value is written only on success, so a caller's default survives
// a refusal.
bool ReadNumber(const char* text, int64_t low, int64_t high, int64_t& value) {
  if (!*text) return false;
  int64_t v = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + (*p - '0');
    // Checked after each digit, not at the end, so that a long run of digits cannot overflow v:
    // before each multiplication v is at most high. With high 65535, "65536" goes 6, 65, 655,
    // 6553, 65536 and is refused at the last digit.
    if (v > high) return false;
  }
  // The lower bound has to wait for the last digit, since the first digits of a good number may
  // still lie below it. Leading zeros do no harm: "007" reads as 7.
  if (v < low) return false;
  value = v;
  return true;
}

// What the options read so far have set.
struct Parsed {
  BridgeOptions options;
  // Port 0 is both the default and a value the user may give, so the number alone cannot tell
  // whether --port was there. Consistent needs to know, to refuse it in the serial modes.
  bool portGiven = false;
};

enum class Value : uint8_t {
  None,    // a switch
  Text,    // any text (Apply sees it)
  File,    // a file name, not empty
  Number,  // whole, between low and high; `expected` says which in the refusal
};

// One row of the option table. ParseBridgeArgs checks the text by the kind of value first, and
// calls apply only with what passed.
struct Key {
  const char* name;
  Value value;
  // Inclusive range, read for Number rows only; the other rows carry 0, 0.
  int64_t low, high;
  // A Number row must have this text: it is appended to a std::string when the number is refused,
  // which a null pointer would break.
  const char* expected;
  // Sets what the option means; false with a reason.
  bool (*apply)(Parsed& parsed, const char* text, int64_t number, std::string& error);
};

// Returns false every time, so that a check can set its reason and leave in one return statement.
bool Fail(const std::string& why, std::string& error) {
  error = why;
  return false;
}

// One day. The refusal texts of --idle-exit and --max-seconds spell the number out, so they have
// to change with it.
constexpr int64_t kMostSeconds = 86400;
// Also keeps ReadNumber's arithmetic in range: v can reach ten times this plus 9, about 1e16,
// before it is compared. A limit above roughly 9.2e17 would let int64_t overflow there.
constexpr int64_t kMostLogBytes = 1'000'000'000'000'000;

// The lambdas capture nothing, which is what lets them convert to the plain function pointer in
// Key; all they change goes through the Parsed they are given.
const Key kKeys[] = {
    {"--progress", Value::None, 0, 0, nullptr,
     [](Parsed& p, const char*, int64_t, std::string&) { return p.options.progress = true; }},
    {"--progress-block", Value::Number, 1, kMostLogBytes, "expected a number of bytes",
     [](Parsed& p, const char*, int64_t n, std::string&) {
       p.options.progressBlock = n;
       return true;
     }},
    {"--pty", Value::None, 0, 0, nullptr,
     [](Parsed& p, const char*, int64_t, std::string& error) {
       // Options are applied as they are read, so each of --pty and --tty looks for the other one
       // and the pair is refused in either order. Repeating the same one passes.
       if (p.options.mode == BridgeMode::Tty) return Fail("give --pty or --tty, not both", error);
       p.options.mode = BridgeMode::Pty;
       return true;
     }},
    {"--tty", Value::Text, 0, 0, nullptr,
     [](Parsed& p, const char* v, int64_t, std::string& error) {
       if (p.options.mode == BridgeMode::Pty) return Fail("give --pty or --tty, not both", error);
       // Needed here because Text values, unlike File values, reach apply even when empty.
       if (!*v) return Fail("--tty: empty device path", error);
       p.options.mode = BridgeMode::Tty;
       p.options.ttyPath = v;
       return true;
     }},
    {"--port", Value::Number, 0, 65535, "expected 0..65535",
     [](Parsed& p, const char*, int64_t n, std::string&) {
       // The row's range has already held n to 0..65535, so the cast loses nothing.
       p.options.port = static_cast<uint16_t>(n);
       // The assignment yields true, which doubles as the success result.
       return p.portGiven = true;
     }},
    {"--idle-exit", Value::Number, 1, kMostSeconds, "expected whole seconds 1..86400",
     [](Parsed& p, const char*, int64_t n, std::string&) {
       p.options.idleExitSeconds = n;
       return true;
     }},
    {"--max-seconds", Value::Number, 1, kMostSeconds, "expected whole seconds 1..86400",
     [](Parsed& p, const char*, int64_t n, std::string&) {
       p.options.maxSeconds = n;
       return true;
     }},
    {"--log-limit", Value::Number, 1, kMostLogBytes, "expected a number of bytes",
     [](Parsed& p, const char*, int64_t n, std::string&) {
       p.options.logLimitBytes = static_cast<uint64_t>(n);
       return true;
     }},
    {"--wire-limit", Value::Number, 1, kMostLogBytes, "expected a number of bytes",
     [](Parsed& p, const char*, int64_t n, std::string&) {
       p.options.wireLimitBytes = static_cast<uint64_t>(n);
       return true;
     }},
    {"--scenario", Value::Text, 0, 0, nullptr,
     [](Parsed& p, const char* v, int64_t, std::string& error) {
       return ParseScenario(v, p.options.scenario, error);
     }},
    {"--port-file", Value::File, 0, 0, nullptr,
     [](Parsed& p, const char* v, int64_t, std::string&) {
       // Stores the name and reports whether it is non-empty. ParseBridgeArgs has refused an empty
       // File value by then, so the result is true and no reason has to be set.
       return !(p.options.portFile = v).empty();
     }},
    {"--path-file", Value::File, 0, 0, nullptr,
     [](Parsed& p, const char* v, int64_t, std::string&) {
       return !(p.options.pathFile = v).empty();
     }},
    {"--log", Value::File, 0, 0, nullptr,
     [](Parsed& p, const char* v, int64_t, std::string&) {
       return !(p.options.logFile = v).empty();
     }},
    {"--wire", Value::File, 0, 0, nullptr,
     [](Parsed& p, const char* v, int64_t, std::string&) {
       return !(p.options.wireFile = v).empty();
     }},
    {"--listing", Value::File, 0, 0, nullptr,
     [](Parsed& p, const char* v, int64_t, std::string&) {
       return !(p.options.listingFile = v).empty();
     }},
};

// Matches whole names only: an abbreviation or the form "--port=5" finds nothing and gives
// nullptr. The pointer leads into the static table, so it stays valid for the whole run.
const Key* Find(const std::string& name) {
  for (const Key& key : kKeys)
    if (name == key.name) return &key;
  return nullptr;
}

// The rules between the options, once all are read.
bool Consistent(const Parsed& p, std::string& error) {
  // Runs after the whole command line has been read, so these refusals do not depend on the order
  // of the options.
  const BridgeOptions& o = p.options;
  const bool serial = o.mode != BridgeMode::Tcp;
  // Testing portGiven, not the port's value, means that "--pty --port 0" is refused too.
  if (serial && (p.portGiven || !o.portFile.empty()))
    return Fail("--port and --port-file are for the TCP mode, not --pty or --tty", error);
  if (o.mode != BridgeMode::Pty && !o.pathFile.empty())
    return Fail("--path-file goes with --pty", error);
  if (serial && o.scenario.cts != CtsMode::On)
    return Fail(
        "a serial device here has no modem lines: CTS cannot be signalled, so cts=never, "
        "cts-drop=K, cts-pause=K/T and cts-late=T need the TCP mode",
        error);
  // A speed is only checked where the line has one: the bytes from DOSBox carry none, and a
  // pseudo-terminal takes any speed and changes nothing.
  if (o.mode != BridgeMode::Tty && o.scenario.baud != 0)
    return Fail(
        std::string("baud=N needs --tty: ") +
            (o.mode == BridgeMode::Pty ? "a pseudo-terminal has no speed to check"
                                       : "over TCP (DOSBox) the bytes carry no speed to check"),
        error);
  return true;
}

}  // namespace

// Visible to other source files only because bridge.h declares it extern: a const at namespace
// scope is otherwise local to its file. --help and --version have no row in kKeys, so
// ParseBridgeArgs refuses them as unknown and a caller must deal with them before calling it.
const char kBridgeUsage[] =
    "usage: kasa-sim [--port N] [--port-file F] [--scenario S] [--log F] [--log-limit BYTES]\n"
    "                [--wire F] [--wire-limit BYTES] [--listing F] [--progress]\n"
    "                [--progress-block BYTES]\n"
    "                [--idle-exit SECONDS] [--max-seconds SECONDS]\n"
    "       kasa-sim --pty [--path-file F] | --tty PATH  [the same other options]\n"
    "       kasa-sim --help | --version\n"
    "The cash register as a TCP peer for DOSBox: serial1=nullmodem server:127.0.0.1 port:N;\n"
    "or on a serial device, for a program that opens one (raw bytes, no modem lines).\n"
    "  --port N            listen port on 127.0.0.1; 0 (default) picks a free one\n"
    "  --port-file F       write the port to F\n"
    "  --pty               make a pseudo-terminal pair; the device the program opens is printed\n"
    "                      on stdout (and written to --path-file F)\n"
    "  --tty PATH          attach to a terminal device that exists (set to 8E1, at the\n"
    "                      scenario's baud= when given; not /dev/ptmx: use --pty)\n"
    "  --scenario S        e.g. ack | nak | other=0x00 | silent, cts=never | cts-drop=5 |\n"
    "                      cts-pause=20/300ms | cts-late=300ms, noise[=B], delay=800ms,\n"
    "                      baud=19200, hangup=40\n"
    "                      (joined by commas; default ack; hangup=K: the register goes away\n"
    "                      after K block bytes and the connection or device is closed;\n"
    "                      baud=N only with --tty)\n"
    "  --log F             every byte and line change with its time, one a line\n"
    "  --log-limit BYTES   the log ends after so many bytes of lines, with one line that says\n"
    "                      how many were left out (default 64 MiB)\n"
    "  --wire F            the raw bytes taken from the PC\n"
    "  --wire-limit BYTES  the wire file ends after so many bytes; the log's last line says\n"
    "                      how many were left out (default 64 MiB)\n"
    "  --listing F         the control listing the register would print\n"
    "  --progress          block bytes taken, on stderr\n"
    "  --progress-block BYTES\n"
    "                      the block's expected size: into a file or a pipe, --progress shows\n"
    "                      each quarter of it and the end, not every byte\n"
    "  --idle-exit SECONDS end after so many seconds without traffic, or soon after the client\n"
    "                      closed\n"
    "  --max-seconds SECONDS\n"
    "                      hard limit of the run (default 900)\n"
    "  --help, --version   this text; the version\n"
    "The port is printed on stdout once the socket listens. A pseudo-terminal has no modem lines\n"
    "and kasa-sim drives none on a device: CTS is not signalled there, so scenarios that change\n"
    "it (cts=never, cts-drop=K, cts-pause=K/T, cts-late=T) cannot be shown and are refused with\n"
    "--pty and --tty.\n";

// Reads from left to right and stops at the first refusal. Everything is gathered in a fresh
// Parsed, so settings the caller had in options are not merged but replaced, and a failure leaves
// them untouched. When a number or file option is repeated, the last one counts.
bool ParseBridgeArgs(int argc, const char* const* argv, BridgeOptions& options,
                     std::string& error) {
  Parsed parsed;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const Key* key = Find(arg);
    if (key == nullptr) return Fail("unknown argument \"" + arg + "\"", error);
    const char* text = "";
    int64_t number = 0;
    if (key->value != Value::None) {
      // The next argument is the value; an option there means the value was left out.
      if (i + 1 >= argc || (argv[i + 1][0] == '-' && argv[i + 1][1] == '-')) {
        // Only two leading dashes count as an option. "--idle-exit -5" gets past this test and is
        // refused by ReadNumber, while a file name such as "-x" is accepted.
        error = arg + " needs a value";
        if (i + 1 < argc) error += std::string(" (got the option ") + argv[i + 1] + ")";
        return false;
      }
      // Moves i on to the value, so that the loop does not read it again as an option.
      text = argv[++i];
    }
    if (key->value == Value::File && !*text) return Fail(arg + ": empty file name", error);
    if (key->value == Value::Number && !ReadNumber(text, key->low, key->high, number))
      return Fail(arg + ": " + key->expected + ", got \"" + text + "\"", error);
    if (!key->apply(parsed, text, number, error)) return false;
  }
  if (!Consistent(parsed, error)) return false;
  // Reached only when every option and the rules between them have passed; portGiven has done its
  // work and is dropped.
  options = parsed.options;
  return true;
}

}  // namespace cashreg
