// What the tests of the host builds' platforms share (tests/linux/, tests/windows/): the lines
// and bytes of the standard exchange, and a fixture with a folder of data files of its own.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "cashreg/cash_register.h"

namespace hostfake {

inline const std::string kBanner = "Wydruk kontrolny bazy nazw i stawek z pliku ";
inline const std::string kPortLine = "Port szeregowy: 1, szybkość transmisji: 19200";
inline const std::string kDone = "Program zakończony bezbłędnie";

inline std::vector<uint8_t> Bytes(const std::string& s) {
  return std::vector<uint8_t>(s.begin(), s.end());
}

// A record as the register takes it: the rate byte, the name filled to 28 bytes.
inline std::string Record(const std::string& name, char rate) {
  std::string r(1, rate);
  r += name;
  r.resize(29, ' ');
  return r;
}

// Two lines of a data file and what the register takes for them.
inline const std::string kTwoLines = "Chleb\tA\r\nMleko\tB\r\n";
inline const std::string kTwoLinesWire =
    std::string("\x1b?") + Record("Chleb", 'A') + Record("Mleko", 'B') + "\x1bQ";

inline cashreg::Scenario ScenarioOf(const std::string& text) {
  cashreg::Scenario scenario;
  std::string error;
  EXPECT_TRUE(cashreg::ParseScenario(text, scenario, error)) << error;
  return scenario;
}

// Data files in a folder of their own, removed with the fixture.
class DataFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tolvek-host-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { (void)system(("rm -rf '" + folder_ + "'").c_str()); }

  // Writes `bytes` to the file `name` in the folder; its path.
  std::string File(const std::string& name, const std::string& bytes) {
    const std::string path = folder_ + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  std::string folder_;
};

}  // namespace hostfake
