// The host application driven by a front end of the test's own, as a window drives it: the run
// is one call that comes back with the status on every way out (the process never ends), what
// the operator is told arrives as events in the console's order with the result last, and
// Ctrl-C is a call the front end makes while the block goes out.
#include "app/front.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/host/run_support.h"
#include "tests/linux/fake_os.h"
#include "text/cp852_utf8.h"
#include "tolvek_version.h"

namespace {

using namespace hostfake;

// The events of one run, as text; the bytes of the block as one "bytes FIRST..LAST" entry per
// unbroken run of them.
struct Recorder {
  std::vector<std::string> events;
  std::set<uint32_t> pressAt;  // PressBreak() after the device took this many bytes
  uint32_t lastByte = 0;
};
Recorder* R = nullptr;

void Line(TextView text, bool failure, host::Topic topic) {
  static const char* const kTopics[] = {"run", "device", "break"};
  R->events.push_back(
      std::string(kTopics[static_cast<int>(topic)]) + (failure ? "!" : "") + ": " +
      cp852::ToUtf8(std::string_view(reinterpret_cast<const char*>(text.bytes), text.length),
                    cp852::Controls::Question));
}
bool Text(const char* utf8, size_t length, bool failure) {
  R->events.push_back(std::string(failure ? "text!: " : "text: ") + std::string(utf8, length));
  return true;
}
void BlockBegins(uint32_t total) {
  R->events.push_back("begins " + std::to_string(total));
}
void BlockByte(uint32_t sent, uint32_t) {
  const std::string first = "bytes " + std::to_string(sent) + "..";
  if (sent == R->lastByte + 1 && !R->events.empty() && R->events.back().rfind("bytes ", 0) == 0)
    R->events.back() = R->events.back().substr(0, R->events.back().find("..") + 2);
  else
    R->events.push_back(first);
  R->events.back() += std::to_string(sent);
  R->lastByte = sent;
  if (R->pressAt.count(sent)) host::PressBreak();
}
void ProgressEnds() {
  R->events.push_back("ends");
}
void Result(const host::RunOutcome& outcome) {
  R->events.push_back("result " + std::to_string(outcome.status));
}
const host::FrontEnd kRecorder = {Line, Text, BlockBegins, BlockByte, ProgressEnds, Result};

class Front : public DataFolderTest {};

TEST_F(Front, TheRunComesBackWithItsStatusOnEveryWayOutWithTheEventsInOrder) {
  const std::string data = File("baza.txt", kTwoLines);
  const std::string banner = "run: " + kBanner + data;
  const std::string port = "run: " + kPortLine;
  const std::string device = "device: Urządzenie: /dev/ttyUSB0";
  const std::string done = "run: " + kDone;
  const std::string block = std::to_string(kTwoLinesWire.size() - 2);  // without ESC "?"
  const std::string received = "break!: Przerwano natychmiast: kasa otrzymała najwyżej ";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool deviceThere, deviceBusy;
    std::set<uint32_t> pressAt;
    int status;
    std::vector<std::string> events;  // a "break!: Przerwano natychmiast: ..." entry: its head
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
    int returned = -1;
    const fake::Result r = fake::Direct(config, [&] {
      std::vector<const char*> argv{"tolvek"};
      for (const std::string& a : c.args) argv.push_back(a.c_str());
      argv.push_back(nullptr);
      returned = host::RunWithFront(kRecorder, static_cast<int>(argv.size() - 1), argv.data());
    });
    R = nullptr;
    EXPECT_EQ(returned, c.status) << "the call came back with the run's status";
    EXPECT_EQ(r.status, -1) << "the process did not end";
    std::vector<std::string> events = recorder.events;
    for (std::string& e : events)
      if (e.rfind(received, 0) == 0) {
        const std::string tail = " z " + block + " bajtów bloku";
        EXPECT_TRUE(e.size() > tail.size() &&
                    e.compare(e.size() - tail.size(), tail.size(), tail) == 0)
            << e;
        e = received;
      }
    EXPECT_EQ(events, c.events);
    if (c.deviceThere && !c.deviceBusy) {
      EXPECT_TRUE(r.settingsRestored && r.closed) << "the device given back";
      EXPECT_EQ(r.wire.size() == kTwoLinesWire.size(), c.wholeBlock);
    }
  }
}

}  // namespace
