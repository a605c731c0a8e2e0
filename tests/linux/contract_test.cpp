// A callback of the application's tables that must not return, and returns (a front end's or
// a new report's mistake): the program stops with a message naming it, never runs on past it.
#include <gtest/gtest.h>

#include "platform/host/host_platform.h"
#include "platform/platform.h"
#include "serial/host/host_link.h"
#include "serial/serial.h"
#include "tests/linux/fake_os.h"

namespace {

TEST(ContractDeathTest, ARefusalReportThatReturnsAborts) {
  static const host::LinkReports reports = {
      [](uint8_t, const char*) {},
      [](uint8_t, const char*, const host::sys::DeviceOpenResult&) {},  // must not return
      [](uint8_t) {},
      [](const char*) {},
      [](const char*, long) {},
      [](const char*) {},
      [](bool) {},
      [](uint32_t) {},
      [] {},
      [] {}};
  static const char* const ports[] = {"/dev/ttyNONE", nullptr, nullptr, nullptr};
  EXPECT_DEATH(fake::Direct(fake::Config{},
                            [] {
                              ResetLink();
                              host::SetLinkReports(reports);
                              host::SetLinkPorts(ports);
                              LinkSettings.PortNumber = 1;
                              OpenLink();
                            }),
               "LinkReports.refused returned");
}

TEST(ContractDeathTest, AnEndServiceThatReturnsAborts) {
  static const host::HostServices services = {
      [] { return uint8_t{0}; },
      [](uint8_t) { return TextView{}; },
      [] { return false; },
      [](TextView) { return uint16_t{0}; },
      [](uint8_t*, uint16_t, uint16_t& count) { return count = 0, uint16_t{0}; },
      [] { return uint16_t{0}; },
      [] { return uint32_t{0}; },
      [](TextView, bool) {},
      [](TextView) {},
      [](uint8_t) {},  // must not return
      [] {}};
  host::SetHostServices(services);
  EXPECT_DEATH(platform::EndProgram(1), "HostServices.end returned");
}

}  // namespace
