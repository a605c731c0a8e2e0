// What the tests of the host builds' platforms share (tests/linux/, tests/windows/): the lines
// and bytes of the standard exchange, and a fixture with a folder of data files of its own.
#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <fstream>
#include <string>
#include <vector>

#include "cashreg/cash_register.h"

namespace hostfake {

inline const std::string kBanner = "Wydruk kontrolny bazy nazw i stawek z pliku ";
inline const std::string kPortLine = "Port szeregowy: 1, szybkość transmisji: 19200";
inline const std::string kDone = "Program zakończony bezbłędnie";
// The line of a port or speed the DOS rules do not take.
inline const std::string kDefaults =
    "Nieznany numer portu/szybkość transmisji.Przyjęto parametry domyślne.";
// The end of the line after a missing device.
inline const std::string kToList = "; porty obecne w systemie pokazuje tolvek --list";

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

// Another program writes `path` anew while it is read: the same size, every byte of its second
// half changed in place; its modification time then `later` two seconds on, or else put back
// as it was (as copy tools that keep times do): only its change time tells.
inline void RewriteInPlace(const std::string& path, bool later) {
  struct stat before {};
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(before.st_size / 2);
    file << std::string(static_cast<size_t>(before.st_size - before.st_size / 2), 'x');
  }
  const timespec times[2] = {before.st_atim,
                             {before.st_mtim.tv_sec + (later ? 2 : 0), before.st_mtim.tv_nsec}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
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

  // A run's arguments: port 1 on `device` (--com1), `options`, 19200 baud and the data file
  // `data` (`name` in the folder, its path in path_).
  std::vector<std::string> SendArguments(const std::string& device, const std::string& data,
                                         const std::vector<std::string>& options,
                                         const std::string& name = "baza.txt") {
    std::vector<std::string> args = {"--com1", device};
    args.insert(args.end(), options.begin(), options.end());
    for (const char* a : {"1", "19200"}) args.push_back(a);
    args.push_back(File(name, data));
    path_ = args.back();
    return args;
  }

  std::string folder_;
  std::string path_;  // the data file of the last SendArguments
};

}  // namespace hostfake
