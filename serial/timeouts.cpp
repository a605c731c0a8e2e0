// The link's timeouts in timer ticks, from the settings' seconds: the one rule of every build
// (DOS and the simulated PC count the ticks in their timer handler, a host on its clock).
#include "serial/serial.h"

uint16_t TimeoutTicks(TextView name) {
  const uint16_t seconds = Equal(name, "timeout nadawania"_cp852)
                               ? LinkSettings.SendTimeoutSeconds
                               : LinkSettings.ReceiveTimeoutSeconds;
  return SecondsToTicks(seconds);
}

void LoadTimeouts() {
  LinkState.SendTimeoutTicks = TimeoutTicks("timeout nadawania"_cp852);
  LinkState.ReceiveTimeoutTicks = TimeoutTicks("timeout odbierania"_cp852);
}
