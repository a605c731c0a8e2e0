// Fuzz target: kasa-sim's side of DOSBox's nullmodem stream. The input is what the PC sends,
// cut into reads as the settings say; the decoder (its state kept across reads) is checked
// against a reference reading of the stream rules, and its items drive the register model as
// the bridge drives it. What the register sends back, in the stream form of NullmodemData and
// NullmodemLines, must read back (by the rules, from the PC's side) as the bytes and line
// states it sent; the register must have taken exactly the data bytes, in order (those before
// it went away, when it did).
//
// Input: the PC's stream, then 16 settings bytes (params.h): the register's scenario and the
// lengths of the reads (zero settings: ack, one byte a read).
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cashreg/cash_register.h"
#include "cashreg/nullmodem.h"
#include "fuzz/check.h"
#include "fuzz/params.h"

namespace {

using cashreg::NullmodemItem;
using fuzzcheck::Finding;
using fuzzcheck::Printable;

constexpr size_t kSettings = 16;
constexpr uint8_t kEscape = 0xFF;
constexpr sim::Nanoseconds kMillisecond = 1'000'000;
constexpr sim::Nanoseconds kSecond = 1000 * kMillisecond;

// One thing on the line: a data byte, or a line-state mask.
struct Item {
  bool lines;
  uint8_t value;
  bool operator==(const Item&) const = default;
};

std::string ItemsText(const std::vector<Item>& items) {
  std::string text;
  for (const Item& item : items) {
    char piece[16];
    snprintf(piece, sizeof piece, item.lines ? "[lines %02X]" : "%02X ", item.value);
    text += piece;
  }
  return text;
}

// The stream rules: a byte other than 0xFF is data; 0xFF 0xFF is the data byte 0xFF; 0xFF and
// any other byte is a line-state mask. A trailing lone 0xFF is not complete yet.
std::vector<Item> ReadStream(const std::vector<uint8_t>& stream) {
  std::vector<Item> items;
  for (size_t i = 0; i < stream.size(); ++i) {
    if (stream[i] != kEscape) {
      items.push_back({false, stream[i]});
    } else if (i + 1 < stream.size()) {
      ++i;
      items.push_back({stream[i] != kEscape, stream[i]});
    }
  }
  return items;
}

// The register's side of the cable as the bridge gives it: everything it sends is written in
// the stream form; time moves a millisecond a byte from the PC, and due wakes are run.
class StreamLink final : public sim::PeerLink {
 public:
  sim::Nanoseconds Now() const override { return now; }
  void SendByte(uint8_t byte) override {
    uint8_t piece[2];
    const size_t length = cashreg::NullmodemData(byte, piece);
    stream.insert(stream.end(), piece, piece + length);
    sent.push_back({false, byte});
  }
  void SetCts(bool on) override {
    cts = on;
    SendLines();
  }
  void SetDsr(bool on) override {
    dsr = on;
    SendLines();
  }
  void WakeAt(sim::Nanoseconds at) override { wakeAt = at; }

  sim::Nanoseconds now = 0;
  sim::Nanoseconds wakeAt = -1;
  std::vector<uint8_t> stream;  // to the PC
  std::vector<Item> sent;       // what the register meant to send

 private:
  void SendLines() {
    uint8_t piece[2];
    cashreg::NullmodemLines(cts, dsr, piece);
    stream.insert(stream.end(), piece, piece + 2);
    sent.push_back({true, static_cast<uint8_t>((cts ? 1 : 0) | (dsr ? 2 : 0))});
  }
  bool cts = false;
  bool dsr = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  fuzzcheck::SplitInput in = fuzzcheck::Split<kSettings>(input, size);
  FuzzedDataProvider settings(in.settings, in.settingsSize);
  cashreg::Scenario scenario;
  static constexpr cashreg::Answer kAnswers[] = {cashreg::Answer::Ack, cashreg::Answer::Nak,
                                                 cashreg::Answer::Other, cashreg::Answer::None};
  scenario.answer = kAnswers[settings.ConsumeIntegralInRange<uint8_t>(0, 3)];
  scenario.otherByte = settings.ConsumeIntegral<uint8_t>();
  if (settings.ConsumeBool()) {
    scenario.cts = cashreg::CtsMode::DropAfter;
    scenario.ctsDropAfter = settings.ConsumeIntegralInRange<uint16_t>(0, 400);
  }
  scenario.noise = settings.ConsumeBool();
  scenario.noiseByte = settings.ConsumeBool() ? kEscape : settings.ConsumeIntegral<uint8_t>();
  scenario.answerDelay = settings.ConsumeIntegralInRange<uint8_t>(0, 20) * kMillisecond;
  if (settings.ConsumeBool()) {
    scenario.cts = cashreg::CtsMode::Pause;
    scenario.ctsDropAfter = settings.ConsumeIntegralInRange<uint16_t>(1, 400);
    scenario.ctsPause = settings.ConsumeIntegralInRange<uint8_t>(0, 50) * kMillisecond;
  }
  if (settings.ConsumeBool())
    scenario.hangupAfter = settings.ConsumeIntegralInRange<uint16_t>(1, 400);

  cashreg::CashRegister reg(scenario);
  StreamLink link;
  reg.Connect(link);
  reg.LinkChanged(true);

  cashreg::NullmodemDecoder decoder;
  std::vector<Item> decoded;
  std::vector<uint8_t> data;
  bool breakOn = false;
  for (size_t at = 0; at < in.data.size();) {
    const size_t read = settings.ConsumeIntegralInRange<size_t>(1, 64);
    for (size_t end = std::min(in.data.size(), at + read); at < end; ++at) {
      link.now += kMillisecond;
      if (link.wakeAt >= 0 && link.wakeAt <= link.now) {
        link.wakeAt = -1;
        reg.Wake();
      }
      const NullmodemItem item = decoder.Take(in.data[at]);
      if (item.kind == NullmodemItem::Kind::Data) {
        decoded.push_back({false, item.value});
        data.push_back(item.value);
        reg.ReceiveByte(item.value, sim::LineFormat{0, 8, 'E', 1});
      } else if (item.kind == NullmodemItem::Kind::Lines) {
        decoded.push_back({true, item.value});
        if (item.Rts() != ((item.value & 1) != 0) || item.Dtr() != ((item.value & 2) != 0) ||
            item.Break() != ((item.value & 4) != 0))
          Finding("lines mask " + std::to_string(item.value) + " read wrong");
        reg.ModemLinesChanged(item.Rts(), item.Dtr());
        if (item.Break() != breakOn) reg.BreakChanged(item.Break());
        breakOn = item.Break();
      }
    }
  }
  link.now += kSecond;
  if (link.wakeAt >= 0) reg.Wake();

  const std::vector<Item> expected = ReadStream(in.data);
  if (decoded != expected)
    Finding("decoded \"" + ItemsText(decoded) + "\", expected \"" + ItemsText(expected) + "\"");
  // A register that went away (hangup=K) took what came before, nothing after.
  const std::vector<uint8_t> took = reg.BytesFromPc();
  if (reg.Gone() ? took.size() > data.size() || !std::equal(took.begin(), took.end(), data.begin())
                 : took != data)
    Finding("the register took \"" + Printable(took) + "\", the PC sent \"" + Printable(data) +
            "\"");
  const std::vector<Item> back = ReadStream(link.stream);
  if (back != link.sent)
    Finding("the register's stream \"" + Printable(link.stream) + "\" reads as \"" +
            ItemsText(back) + "\", it sent \"" + ItemsText(link.sent) + "\"");
  // Its records, log and listing stay readable whatever it took.
  const std::string log = reg.LogText();
  if (static_cast<size_t>(std::count(log.begin(), log.end(), '\n')) != reg.Log().size())
    Finding("log text is not one line per event");
  if (reg.ControlListing().find("records taken: ") == std::string::npos)
    Finding("control listing without its summary");
  return 0;
}
