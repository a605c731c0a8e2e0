// The host application driven by a front end of the test's own, as a window drives it: the run
// is one call that comes back with the status on every way out (the process never ends), what
// the operator is told arrives as events in the console's order with the result last, and
// Ctrl-C is a call the front end makes while the block goes out.
#include "app/front.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/check.h"
#include "tests/host/run_support.h"
#include "tests/linux/fake_os.h"
#include "text/cp852_utf8.h"
#include "tolvek_version.h"

namespace {

using namespace hostfake;

// The events of one run, as text; the bytes of the block as one "bytes FIRST..LAST" entry per
// unbroken run of them.
struct Recorder {
  // Kept in arrival order and compared as a whole list, so an extra, missing or misplaced event
  // fails a case.
  std::vector<std::string> events;
  std::set<uint32_t> pressAt;  // PressBreak() after the device took this many bytes
  int pressesOnBanner = 0;     // PressBreak() so often when the banner comes (before the exchange)
  // The count the last BlockByte call gave. It starts at 0 in a new Recorder, so each run needs
  // one of its own: a count left from an earlier run would break the folding of the byte entries.
  uint32_t lastByte = 0;
  // Value-initialized, and filled when the run calls Result.
  host::RunOutcome outcome{};
};
// The callbacks take no context argument, so they reach the recorder of the current run through
// this pointer. Each test sets it before fake::Direct and clears it afterwards; a callback outside
// that span would dereference null.
Recorder* R = nullptr;

// Stores a console line as topic, "!" for a failure, then the text: a failure of the device topic
// becomes "device!: ...". The expected lists are written in this form.
void Line(TextView text, bool failure, host::Topic topic) {
  // Indexed by the numeric value of host::Topic, so the order must match that enum, and a topic
  // added there needs a name here or the lookup reads past the end.
  static const char* const kTopics[] = {"run", "device", "break"};
  // The banner is known by its first three bytes; the length test comes first and keeps those
  // reads inside the text. With two presses on the banner the run is expected to end as
  // CancelledBeforeBlock with status 255.
  if (text.length > 8 && text.bytes[0] == 'W' && text.bytes[1] == 'y' && text.bytes[2] == 'd')
    for (int i = 0; i < R->pressesOnBanner; ++i) host::PressBreak();
  // The text is counted bytes in code page 852. Converting it to UTF-8 lets it be compared with
  // the literals of this source.
  R->events.push_back(
      std::string(kTopics[static_cast<int>(topic)]) + (failure ? "!" : "") + ": " +
      cp852::ToUtf8(std::string_view(reinterpret_cast<const char*>(text.bytes), text.length),
                    cp852::Controls::Question));
}
// Unlike Line's text, this one is already UTF-8 and is stored unconverted, its line end included:
// --version is expected to end in "\n".
bool Text(const char* utf8, size_t length, bool failure) {
  R->events.push_back(std::string(failure ? "text!: " : "text: ") + std::string(utf8, length));
  return true;
}
void BlockBegins(uint32_t total) {
  R->events.push_back("begins " + std::to_string(total));
}
// Folds consecutive counts into one entry. Count 1 after "begins N" pushes "bytes 1.." and
// completes it to "bytes 1..1"; count 2 cuts that back to "bytes 1.." and makes it "bytes 1..2". A
// break message after 10 is then the last event, so 11 opens a new entry, "bytes 11..11".
void BlockByte(uint32_t sent, uint32_t) {
  const std::string first = "bytes " + std::to_string(sent) + "..";
  // Both tests are needed: a gap in the counts must show, and so must another event between two
  // bytes. The check for an empty list has to come before back(), which is undefined on one.
  if (sent == R->lastByte + 1 && !R->events.empty() && R->events.back().rfind("bytes ", 0) == 0)
    R->events.back() = R->events.back().substr(0, R->events.back().find("..") + 2);
  else
    R->events.push_back(first);
  // Either branch leaves an entry ending in "..", so the closing count is added here for both.
  R->events.back() += std::to_string(sent);
  R->lastByte = sent;
  // Pressed after the byte is recorded, so whatever the press reports follows that byte in the
  // events. The set is looked up by exact count: {10, 20} presses once at 10 and once at 20.
  if (R->pressAt.count(sent)) host::PressBreak();
}
// Expected also from runs that never began a block, such as a refused device, but not from
// --version.
void ProgressEnds() {
  R->events.push_back("ends");
}
void Result(const host::RunOutcome& outcome) {
  R->outcome = outcome;
  R->events.push_back("result " + std::to_string(outcome.status));
}
// Filled by position, so the functions must stand in the member order of host::FrontEnd.
const host::FrontEnd kRecorder = {Line, Text, BlockBegins, BlockByte, ProgressEnds, Result};

class Front : public DataFolderTest {};

TEST_F(Front, TheRunComesBackWithItsStatusOnEveryWayOutWithTheEventsInOrder) {
  const std::string data = File("baza.txt", kTwoLines);
  // The banner line ends with the path of the data file, which is why it is built at run time.
  const std::string banner = "run: " + kBanner + data;
  const std::string port = "run: " + kPortLine;
  const std::string device = "device: Urządzenie: /dev/ttyUSB0";
  const std::string done = "run: " + kDone;
  // The begins event and the byte counts leave out the two leading bytes, while r.wire holds them;
  // the two sizes therefore differ by 2.
  const std::string block = std::to_string(kTwoLinesWire.size() - 2);  // without ESC "?"
  // The head of the message for an immediate end. The number after it depends on how far the bytes
  // had got, so the expected list holds this head alone and the loop below checks the tail
  // separately.
  const std::string received = "break!: Przerwano natychmiast: kasa otrzymała najwyżej ";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    // deviceBusy has an effect only together with deviceThere, since without a device there is
    // nothing to lock.
    bool deviceThere, deviceBusy;
    std::set<uint32_t> pressAt;
    int status;
    std::vector<std::string> events;  // a "break!: Przerwano natychmiast: ..." entry: its head
    // Compared only for a device that is there and not busy.
    bool wholeBlock;
  };
  const std::vector<Case> cases = {
      {"the block sent",
       {"--com1", "/dev/ttyUSB0", "1", "19200", data},
       true,
       false,
       {},
       0,
       {banner, port, device, "begins " + block, "bytes 1.." + block, done, "ends", "result 0"},
       true},
      {"no device: the refusal ends the run",
       {"--com1", "/dev/ttyUSB0", "1", "19200", data},
       false,
       false,
       {},
       1,
       {banner, port, device, "device!: Brak portu szeregowego 1",
        "device!: Nie znaleziono urządzenia /dev/ttyUSB0; porty obecne w systemie pokazuje "
        "tolvek --list",
        "ends", "result 1"},
       false},
      {"a busy device",
       {"--com1", "/dev/ttyUSB0", "1", "19200", data},
       true,
       true,
       {},
       1,
       {banner, port, device, "device!: Urządzenie /dev/ttyUSB0 jest zajęte przez inny program",
        "ends", "result 1"},
       false},
      {"a break lets the block end",
       {"--com1", "/dev/ttyUSB0", "1", "19200", data},
       true,
       false,
       {10},
       0,
       {banner, port, device, "begins " + block, "bytes 1..10",
        "break!: Przerwanie: blok zostanie dokończony; naciśnij Ctrl-C ponownie, aby przerwać "
        "natychmiast",
        "bytes 11.." + block, done, "ends", "result 0"},
       true},
      {"a second break ends the run at once",
       {"--com1", "/dev/ttyUSB0", "1", "19200", data},
       true,
       false,
       {10, 20},
       255,
       {banner, port, device, "begins " + block, "bytes 1..10",
        "break!: Przerwanie: blok zostanie dokończony; naciśnij Ctrl-C ponownie, aby przerwać "
        "natychmiast",
        "bytes 11..20", received, "break: ^C", "ends", "result 255"},
       false},
      {"--version",
       {"--version"},
       false,
       false,
       {},
       0,
       {std::string("text: tolvek ") + TOLVEK_VERSION + "\n", "result 0"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder recorder;
    recorder.pressAt = c.pressAt;
    R = &recorder;
    fake::Config config;
    if (c.deviceThere) {
      fake::Device d;
      d.lockedByOther = c.deviceBusy;
      config.devices.push_back(d);
    }
    // No case expects -1, so a call that never came back cannot pass for one that returned a
    // status.
    int returned = -1;
    const fake::Result r = fake::Direct(config, [&] {
      // The pointers borrow from c.args, which outlives the call. For --version the vector holds
      // the program name, the option and the closing null, three entries, so argc is 2.
      std::vector<const char*> argv{"tolvek"};
      for (const std::string& a : c.args) argv.push_back(a.c_str());
      argv.push_back(nullptr);
      returned = host::RunWithFront(kRecorder, static_cast<int>(argv.size() - 1), argv.data());
    });
    R = nullptr;
    EXPECT_EQ(returned, c.status) << "the call came back with the run's status";
    // This is the status of the simulated process, not of the run: it stays -1 even when the call
    // returns 255 after a second break.
    EXPECT_EQ(r.status, -1) << "the process did not end";
    std::vector<std::string> events = recorder.events;
    for (std::string& e : events)
      if (e.rfind(received, 0) == 0) {
        // Checks that the message ends with the size of the whole block, then cuts the entry down
        // to its head so that the list comparison can be exact. The size test guards the
        // subtraction, which would wrap for a shorter entry.
        const std::string tail = " z " + block + " bajtów bloku";
        EXPECT_TRUE(e.size() > tail.size() &&
                    e.compare(e.size() - tail.size(), tail.size(), tail) == 0)
            << e;
        e = received;
      }
    EXPECT_EQ(events, c.events);
    // A missing or busy device was never taken, so there are no settings to restore and nothing to
    // close.
    if (c.deviceThere && !c.deviceBusy) {
      EXPECT_TRUE(r.settingsRestored && r.closed) << "the device given back";
      // An equality of two truths: it also fails when an interrupted run sends the whole block
      // after all.
      EXPECT_EQ(r.wire.size() == kTwoLinesWire.size(), c.wholeBlock);
    }
  }
}

// The window's preview reads a file as the command line's --encoding would: a UTF-8 file is
// refused with no encoding (it looks like UTF-8) and read as code page 1250 (a character code
// page 852 lacks), taken as UTF-8 and as the bytes they are.
TEST_F(Front, ACheckReadsTheFileInTheEncodingChosen) {
  // In UTF-8 the letter ł is the bytes C5 82. Code page 1250 reads 82 as a low quotation mark,
  // which code page 852 lacks, hence the refusal; read as code page 852, each of the two bytes is
  // a character.
  const std::string data = File("baza.txt", "Masło\tA\r\n");
  struct Case {
    host::Encoding encoding;
    bool refused;
  };
  for (const Case& c : {Case{host::Encoding::Guess, true}, Case{host::Encoding::Utf8, false},
                        Case{host::Encoding::Cp852, false}, Case{host::Encoding::Cp1250, true}}) {
    SCOPED_TRACE(static_cast<int>(c.encoding));
    host::CheckReport report;
    Recorder recorder;
    R = &recorder;
    (void)fake::Direct(fake::Config{}, [&] {
      // Only the file and the encoding are set, and the configuration has no devices: a check
      // reads the file without needing a port.
      host::RunRequest request{};
      request.file = data.c_str();
      request.encoding = c.encoding;
      report = host::ReadForCheck(kRecorder, request);
    });
    R = nullptr;
    EXPECT_EQ(report.refused, c.refused);
    // The file has one line, so an accepted reading must give one record, whichever encoding was
    // used.
    if (!c.refused) {
      EXPECT_EQ(report.records.size(), 1u);
    }
  }
}

// The typed outcome of every way a run ends, the request's way to start one (what the window
// uses) and the block it expects: the front end chooses its words from this alone.
TEST_F(Front, EveryEndReportsATypedOutcome) {
  using host::Ending;
  using host::FileRefusal;
  // 345 valid lines, expected to be refused for their number and not their form; the outcome must
  // report the same 345.
  std::string many;
  for (int i = 0; i < 345; ++i) many += "Towar\tA\r\n";
  const std::string block = kTwoLinesWire.substr(2);  // what the preview shows: after ESC "?"
  // Differs from the real block in both length and content. The hex escape ends before Q, which is
  // no hex digit, so this is two bytes.
  const std::string otherBlock = "\x1bQ";
  // The defaults describe a successful run, so {"ok", kTwoLines} is a complete case. The cases are
  // filled by position: one that changes a late field must spell out all those before it, and a
  // new field in the middle shifts them.
  struct Case {
    const char* name;
    std::string data;  // "" with `file` naming no data file of the folder
    std::string file = "";
    const char* scenario = "ack";
    bool deviceThere = true, deviceBusy = false;
    int64_t vanishAfter = -1;
    std::set<uint32_t> pressAt = {};
    int pressesOnBanner = 0;
    // Null leaves the request without an expected block. Otherwise it points at a local string
    // above, which must live until the loop is done.
    const std::string* expected = nullptr;
    Ending ending = Ending::Sent;
    int status = 0;
    FileRefusal refusal = FileRefusal::None;
    uint32_t records = 0;
  };
  // The file refusals all use a working device, so the file alone accounts for the ending. A file
  // holding just the byte 0x1A is expected to count as empty.
  const std::vector<Case> cases = {
      {"ok", kTwoLines},
      {"ok, the previewed block", kTwoLines, "", "ack", true, false, -1, {}, 0, &block},
      {"another block than the previewed one: nothing sent",
       kTwoLines,
       "",
       "ack",
       true,
       false,
       -1,
       {},
       0,
       &otherBlock,
       Ending::NotPreviewed,
       1},
      {"NAK", kTwoLines, "", "nak", true, false, -1, {}, 0, nullptr, Ending::Nak, 2},
      {"another answer",
       kTwoLines,
       "",
       "other=0x00",
       true,
       false,
       -1,
       {},
       0,
       nullptr,
       Ending::OtherAnswer,
       2},
      {"no answer", kTwoLines, "", "silent", true, false, -1, {}, 0, nullptr, Ending::NoAnswer, 2},
      {"the block not taken",
       kTwoLines,
       "",
       "cts-drop=20",
       true,
       false,
       -1,
       {},
       0,
       nullptr,
       Ending::NotTaken,
       2},
      {"the device gone mid-block",
       kTwoLines,
       "",
       "ack",
       true,
       false,
       30,
       {},
       0,
       nullptr,
       Ending::DeviceGone,
       2},
      {"busy", kTwoLines, "", "ack", true, true, -1, {}, 0, nullptr, Ending::Busy, 1},
      {"no device", kTwoLines, "", "ack", false, false, -1, {}, 0, nullptr, Ending::NoPort, 1},
      {"a missing file",
       "",
       "absent.txt",
       "ack",
       true,
       false,
       -1,
       {},
       0,
       nullptr,
       Ending::FileRefused,
       1,
       FileRefusal::Missing},
      {"a folder",
       "",
       ".",
       "ack",
       true,
       false,
       -1,
       {},
       0,
       nullptr,
       Ending::FileRefused,
       1,
       FileRefusal::NotAFile},
      {"an empty file",
       "\x1a",
       "",
       "ack",
       true,
       false,
       -1,
       {},
       0,
       nullptr,
       Ending::FileRefused,
       1,
       FileRefusal::Empty},
      {"a first line without a name",
       "\tA\r\n",
       "",
       "ack",
       true,
       false,
       -1,
       {},
       0,
       nullptr,
       Ending::FileRefused,
       1,
       FileRefusal::Format},
      {"345 records",
       many,
       "",
       "ack",
       true,
       false,
       -1,
       {},
       0,
       nullptr,
       Ending::FileRefused,
       1,
       FileRefusal::TooManyRecords,
       345},
      {"CSV",
       "Chleb;A\r\nMleko;B\r\n",
       "",
       "ack",
       true,
       false,
       -1,
       {},
       0,
       nullptr,
       Ending::FileRefused,
       1,
       FileRefusal::Csv},
      {"UTF-8",
       "Żółw\tA\r\n",
       "",
       "ack",
       true,
       false,
       -1,
       {},
       0,
       nullptr,
       Ending::FileRefused,
       1,
       FileRefusal::Encoding},
      {"a break before the exchange",
       kTwoLines,
       "",
       "ack",
       true,
       false,
       -1,
       {},
       2,
       nullptr,
       Ending::CancelledBeforeBlock,
       255},
      {"one break in the block",
       kTwoLines,
       "",
       "ack",
       true,
       false,
       -1,
       {10},
       0,
       nullptr,
       Ending::SentAfterCancel,
       0},
      {"two breaks in the block",
       kTwoLines,
       "",
       "ack",
       true,
       false,
       -1,
       {10, 20},
       0,
       nullptr,
       Ending::CancelledAtOnce,
       255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty file name writes c.data to baza.txt. Otherwise nothing is written: "absent.txt"
    // does not exist in the folder, and "." is the folder itself.
    const std::string path = c.file.empty() ? File("baza.txt", c.data) : folder_ + "/" + c.file;
    Recorder recorder;
    recorder.pressAt = c.pressAt;
    recorder.pressesOnBanner = c.pressesOnBanner;
    R = &recorder;
    fake::Config config;
    if (c.deviceThere) {
      fake::Device d;
      d.lockedByOther = c.deviceBusy;
      d.scenario = ScenarioOf(c.scenario);
      // -1 keeps the device for the whole run; 30 takes it away once 30 bytes were written.
      d.vanishAfterBytes = c.vanishAfter;
      config.devices.push_back(d);
    }
    const fake::Result r = fake::Direct(config, [&] {
      host::RunRequest request{};
      request.file = path.c_str();
      request.device = "/dev/ttyUSB0";
      request.baud = 19200;
      // Passed as pointer and length, so the block may hold any byte value.
      if (c.expected != nullptr) {
        request.expectedBlock = reinterpret_cast<const uint8_t*>(c.expected->data());
        request.expectedBytes = c.expected->size();
      }
      // The returned status and the one in the outcome, checked below, must both match the case.
      EXPECT_EQ(host::RunRequested(kRecorder, request), c.status);
    });
    R = nullptr;
    const host::RunOutcome& o = recorder.outcome;
    EXPECT_EQ(o.ending, c.ending);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.file, c.refusal);
    // Zero is expected everywhere but in the case of 345 records, even for the two-line file that
    // was sent.
    EXPECT_EQ(o.records, c.records);
    const uint32_t blockBytes = static_cast<uint32_t>(block.size());
    // Compares the counts of the outcome with what reached the wire. The endings left to the
    // default have only their ending, status, refusal and record count checked.
    switch (c.ending) {
      case Ending::Sent:
      case Ending::SentAfterCancel:
        // The wire includes the two leading bytes, whereas blockBytes and sentBytes count the
        // block without them.
        EXPECT_EQ(r.wire, Bytes(kTwoLinesWire));
        EXPECT_EQ(o.blockBytes, blockBytes);
        EXPECT_EQ(o.sentBytes, blockBytes);
        break;
      case Ending::NotPreviewed:
      case Ending::FileRefused:
      case Ending::CancelledBeforeBlock:
        // Up to two bytes are allowed because ESC "?" goes out ahead of the block and is not part
        // of it.
        EXPECT_LE(r.wire.size(), 2u) << "nothing of the block sent";
        EXPECT_EQ(o.blockBytes, 0u);
        break;
      case Ending::DeviceGone:
      case Ending::CancelledAtOnce:
        // The size of the whole block, although only part of it went out.
        EXPECT_EQ(o.blockBytes, blockBytes);
        EXPECT_GE(o.mayHold + 2, r.wire.size() - 2) << "all the register may hold";
        // Strictly less: after an end in the middle of the block, the outcome must not say that
        // the register may hold all of it.
        EXPECT_LT(o.mayHold, blockBytes);
        break;
      default:
        break;
    }
  }
}

// Every end gives back what the run took: the next run in the same process starts clean and
// sends the whole block (a pending immediate end, a held break, a busy device, none left).
TEST_F(Front, EveryEndLetsTheNextRunSendAsTheFirst) {
  // What goes differently in the first of two runs; the second is the same plain run for every
  // entry.
  struct First {
    const char* name;
    const char* scenario;
    bool busy;
    std::set<uint32_t> pressAt;
    int pressesOnBanner;
  };
  const First firsts[] = {
      {"ok", "ack", false, {}, 0},
      {"NAK", "nak", false, {}, 0},
      {"no answer", "silent", false, {}, 0},
      {"busy", "ack", true, {}, 0},
      {"Cancel before the block (two presses)", "ack", false, {}, 2},
      {"one Cancel in the block", "ack", false, {10}, 0},
      {"two Cancels in the block", "ack", false, {10, 20}, 0},
  };
  const std::string path = File("baza.txt", kTwoLines);
  for (const First& first : firsts) {
    SCOPED_TRACE(first.name);
    // Both runs happen in one process, each with a new recorder, configuration and device. What
    // the second run can inherit is the state the program itself keeps, such as a break still
    // pending from the first.
    for (int run = 0; run < 2; ++run) {
      Recorder recorder;
      if (run == 0) {
        recorder.pressAt = first.pressAt;
        recorder.pressesOnBanner = first.pressesOnBanner;
      }
      R = &recorder;
      fake::Config config;
      fake::Device d;
      // The lock and the scenario apply to run 0 alone; run 1 finds a free device that answers
      // "ack".
      d.lockedByOther = run == 0 && first.busy;
      d.scenario = ScenarioOf(run == 0 ? first.scenario : "ack");
      config.devices.push_back(d);
      const fake::Result r = fake::Direct(config, [&] {
        host::RunRequest request{};
        request.file = path.c_str();
        request.device = "/dev/ttyUSB0";
        request.baud = 19200;
        (void)host::RunRequested(kRecorder, request);
      });
      R = nullptr;
      // The first run only sets the scene, and its ending is checked in the test above. The second
      // must send the complete wire, leading bytes included.
      if (run == 1) {
        EXPECT_EQ(recorder.outcome.ending, host::Ending::Sent);
        EXPECT_EQ(r.wire, Bytes(kTwoLinesWire));
      }
    }
  }
}

}  // namespace
