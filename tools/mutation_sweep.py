#!/usr/bin/env python3
"""Puts plausible faults into the host link and its platforms, one at a time, and runs the
tests that guard them: by hand, never by CTest. Each row is one exact text replacement (the
old text must occur once); the file is put back after each row, also on Ctrl-C.

  tools/mutation_sweep.py [--slow] [ROW...]    (from the repository's top; build/ built first)

--slow adds the Linux and wine end-to-end tiers. Prints, per row, the tests that failed. A row
guarded by a fuzz target ("fuzz:NAME") rebuilds build/sanitize and runs build/sanitize/fuzz_NAME
for FUZZ_SECONDS from its seeds."""
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

LINK = "platform/host/host_link.cpp"
VM = "vm_"  # the VM tier (label vm): slow, a few boots
CONSOLE = "app/console.cpp"
FRONT = "app/front.cpp"
ENDS = "app/host_main.cpp"
CYCLES = "tools/folder_cycles.py"
LINUX = "platform/host/linux/linux_system.cpp"
WINDOWS = "platform/host/windows/windows_system.cpp"
MODEL = "window/window_model.cpp"
WINDOWS_CONSOLE = "platform/host/windows/windows_console.cpp"
DATA = "app/data_file.cpp"
GUESS = "app/file_guess.cpp"
LOCK = "platform/host/linux/device_lock.cpp"
PROBE = "platform/host/linux/device_probe.cpp"
LINUX_PORTS = "platform/host/linux/serial_ports.cpp"

OPTIONS = "app/options.cpp"
CODE_PAGES = "app/code_pages.cpp"
CHECK = "app/check.cpp"
# The fuzz targets of the host application's readers (fuzz/): each row's fault must make one
# report a finding within FUZZ_SECONDS.
FUZZ_DATA, FUZZ_OPTIONS, FUZZ_LINUX = "fuzz:data_file", "fuzz:options", "fuzz:linux_files"
FUZZ_SECONDS = 60

BRIDGE = "cashreg/bridge.cpp"
KASA = "Bridge|kasa_sim"  # the tests of kasa-sim

# id, file, old text, new text, the fault[, the tests that guard it (ctest -R), when not FAST's]
ROWS = [
    ("cycles-no-calls", CYCLES, "    calls = call_edges(args.root, edges)", "    calls = []",
     "the folder check blind to calls up through a folder's own header"),
    ("cycles-namespace-blind", CYCLES, '    return f"{scope}::{name}" if scope else name',
     "    return name", "the folder check takes a name of another namespace for the one declared"),
    ("run-ends-process", ENDS, "  if (!RunOn) sys::ExitProcess(status);\n", "  sys::ExitProcess(status);\n",
     "an end of the run ends the process instead of coming back to RunWithFront"),
    ("second-break-ignored", ENDS, "    EndAtOnceDue = 1;\n    return;", "    return;",
     "a second Ctrl-C does not end the run at once"),
    ("no-break-poll-per-byte", LINK, "void TimedWait(Ready ready, uint16_t budget) {\n  Reports->poll();",
     "void TimedWait(Ready ready, uint16_t budget) {",
     "a second Ctrl-C during a fast block waits for the block's end"),
    ("no-result-at-end", ENDS, "  TellResult(status);\n  Finish(status);", "  Finish(status);",
     "the front end is not told the result of a run that ends deep inside"),
    ("break-notice-not-told", ENDS, "  DeferredNoticeDue = 1;\n}", "}",
     "a first Ctrl-C in the block is not answered"),
    ("queue-bound", LINK, "if (queued >= kQueueLimit) {", "if (queued > kQueueLimit) {",
     "the OS queue may hold one byte more than its bound"),
    ("queue-unbounded", LINK, "kQueueLimit = 16;", "kQueueLimit = 4096;",
     "the OS queue unbounded"),
    ("budget-plus-one", LINK, "LinkState.TickCountdown = budget;",
     "LinkState.TickCountdown = static_cast<uint16_t>(budget + 1);",
     "a timed wait one tick longer than its budget"),
    ("budget-in-ms", "serial/timeouts.cpp", "return SecondsToTicks(seconds);",
     "return static_cast<uint16_t>(1000 * seconds);",
     "the timeout budget counted in ms, not ticks"),
    ("stop-clamp-off", LINK,
     "if (delta > Link.allowance + kStopSlack) delta = Link.allowance + kStopSlack;", "",
     "a stop of the process counted as waiting"),
    ("progress-from-command", LINK, "if (LinkState.BlockLength != 0 && LinkState.InTransaction",
     "if (LinkState.InTransaction", "the progress line counts the command's two bytes"),
    ("progress-two-late", FRONT, "  Block.sent = 0;\n  Block.total = blockBytes;",
     "  Block.sent = 2;\n  Block.total = blockBytes;",
     "the progress line's count two bytes off"),
    ("erase-one-short", CONSOLE, "for (size_t left = static_cast<size_t>(width); left > 0;)",
     "for (size_t left = static_cast<size_t>(width) - 1; left > 0;)",
     "the progress line's erase one blank short"),
    ("no-padding", CONSOLE, "    line.append(static_cast<size_t>(Progress.shownWidth) - width, ' ');", "",
     "a shorter progress line leaves the end of the longer one"),
    ("no-erase-before-line", CONSOLE, "void Line(TextView text, bool failure, Topic) {\n  ProgressErase();",
     "void Line(TextView text, bool failure, Topic) {", "an operator line written over the progress line"),
    ("pacing-ignored", ENDS, "return Options.paced;", "return false;",
     "--paced not followed"),
    ("closing-prompt-unset", ENDS, '  sys::SetClosingPrompt("Naciśnij Enter, aby zamknąć okno.");\n', "",
     "the double-clicked program's window closes without its prompt's words"),
    ("break-not-acted-on", ENDS,
     "if (BreakPending()) EndHost(0);  // ends", "// ends", "Ctrl-C not acted on at the next line"),
    ("no-flush-before-send", LINK, "if (FillReceived()) (void)TakeReceived();", "",
     "the byte waiting in the receiver not dropped before a send"),
    ("no-discard-on-timeout", LINK, "if (Link.open && !Link.gone) sys::DiscardDeviceOutput();",
     "", "what is queued not dropped after a send timeout"),
    ("pacing-tick-long", LINK, "WaitForChange(now, -1, false);\n  RunDueTicks();",
     "WaitForChange(now, -1, false);\n  RunDueTicks();\n  ++Link.nextTick;",
     "pacing one tick too long"),
    ("dtr-rts-swapped", LINK, "{{false, true}, {true, true}", "{{true, false}, {true, true}",
     "DTR on and RTS off instead of RTS on and DTR off"),
    ("receive-not-readable", LINK, "Link.waitReadable = !Link.gone;", "",
     "a receive sleeps to the next tick instead of waking on the byte"),
    ("cts-recheck-tick", LINK, "Link.recheck = kRecheckMicroseconds;", "",
     "CTS off on an idle line looked at again only at the next tick"),
    ("queue-recheck-tick", LINK,
     "Link.recheck = static_cast<int64_t>(queued) * Link.characterMicroseconds;", "",
     "a full queue looked at again only at the next tick"),
    ("flush-keeps-buffer", LINK, "  Link.receivedCount = 0;\n  for (uint16_t dropped",
     "  for (uint16_t dropped", "FlushReceiver keeps what the link already read (equivalent: its loop drops them too)"),
    ("char-time-9600", LINK, "Link.characterMicroseconds = sys::LineMicroseconds(1, baud);",
     "Link.characterMicroseconds = sys::LineMicroseconds(1, 9600);",
     "the character time always that of 9600 baud"),
    ("idle-after-receive", LINK, "      LinkState.ReceiveTimeoutTicks);\n  Link.idleLine = true;",
     "      LinkState.ReceiveTimeoutTicks);", "CTS not looked at for the block's first byte"),
    ("not-taken-no-look", LINK, "Link.queued = kQueueLimit;  // look at the queue before the next try", "",
     "after a byte not taken, the queue not looked at before the next try (equivalent on the "
     "stand-ins: the queue is empty then)"),
    ("not-taken-tick", LINK, "    Link.recheck = Link.characterMicroseconds;\n    return false;", "    return false;",
     "after a byte not taken, the next try only at the next tick"),
    ("tick-55ms", LINK, "return n * kTicksDivisor * sys::kMicrosecondsPerSecond / kTimerInputHz;", "return n * 55000;",
     "a tick taken as 55 ms"),
    ("no-failure-line", LINK, "if (sys::CloseDevice(discardOutput) || discardOutput || gone) return;",
     "sys::CloseDevice(discardOutput);\n  if (gone || !gone) return;", "the end's failure to drain not said"),
    ("linux-linux-queue-zero", LINUX, "if (status == DeviceStatus::Ok && queued > 0) count = static_cast<uint32_t>(queued);",
     "", "TIOCOUTQ's count not taken"),
    ("linux-no-flush-at-end", LINUX, "      drained = false;\n      Os.tcflush(fd, TCOFLUSH);", "      drained = false;",
     "what did not leave in the bound not dropped before the restore"),
    ("linux-no-nonblock", LINUX, "O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC", "O_RDWR | O_NOCTTY | O_CLOEXEC",
     "the device opened blocking"),
    ("windows-write-timeout-long", WINDOWS, "kWriteTimeoutMilliseconds = 20;", "kWriteTimeoutMilliseconds = 2000;",
     "a write may block two seconds"),
    ("windows-no-purge-at-end", WINDOWS, "      drained = false;\n      Os.purgeComm(handle, PURGE_TXABORT | PURGE_TXCLEAR);",
     "      drained = false;", "what did not leave in the bound not dropped before the restore (not reached on the "
     "stand-in: WriteFile waits for the chip, so the driver's queue is empty at the end)"),
    ("windows-timeouts-kept", WINDOWS, "  Os.setCommTimeouts(handle, &Device.savedTimeouts);\n", "",
     "the timeouts found at open not given back"),
    ("linux-no-crtscts", LINUX, "if (line.ctsFlow) settings.c_cflag |= CRTSCTS;", "",
     "CRTSCTS not set"),
    ("linux-dtr-rts", LINUX, "int on = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);\n  int off = (dtr ? 0 : TIOCM_DTR) | (rts ? 0 : TIOCM_RTS);",
     "int on = (dtr ? TIOCM_RTS : 0) | (rts ? TIOCM_DTR : 0);\n  int off = (dtr ? 0 : TIOCM_RTS) | (rts ? 0 : TIOCM_DTR);",
     "DTR and RTS swapped in the ioctls"),
    ("linux-iflag", LINUX, "settings.c_iflag = 0;", "", "c_iflag not cleared"),
    ("linux-write-eintr", LINUX, "    if (n < 0 && errno == EINTR) continue;\n    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return DeviceStatus::Ok;\n    return DeviceStatus::Gone;\n  }\n}\n\nDeviceStatus ReadDevice",
     "    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return DeviceStatus::Ok;\n    return DeviceStatus::Gone;\n  }\n}\n\nDeviceStatus ReadDevice",
     "a device write interrupted by a signal taken as the device gone"),
    ("linux-read-eintr", LINUX, "    if (n < 0 && errno == EINTR) continue;\n    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return DeviceStatus::Ok;\n    return DeviceStatus::Gone;  // 0",
     "    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return DeviceStatus::Ok;\n    return DeviceStatus::Gone;  // 0",
     "a device read interrupted by a signal taken as the device gone"),
    ("linux-drain-eintr", LINUX, "do result = Os.tcdrain(fd);\n      while (result != 0 && errno == EINTR);",
     "result = Os.tcdrain(fd);", "tcdrain not retried on EINTR"),
    ("linux-restore-eintr", LINUX, "do result = Os.tcsetattr(fd, TCSANOW, &Device.saved);\n  while (result != 0 && errno == EINTR);",
     "result = Os.tcsetattr(fd, TCSANOW, &Device.saved);", "the restore not retried on EINTR"),
    ("linux-restore-early", LINUX, "  bool drained = true;\n  if (discardOutput) {\n    Os.tcflush(fd, TCIOFLUSH);",
     "  bool drained = true;\n  Os.tcsetattr(fd, TCSANOW, &Device.saved);\n  if (discardOutput) {\n    Os.tcflush(fd, TCIOFLUSH);",
     "the settings restored before the drain"),
    ("linux-lsr-ignored", LINUX, "drained = result == 0 && (!transmitterKnown || (lineStatus & TIOCSER_TEMT) != 0);",
     "drained = result == 0 && (transmitterKnown || lineStatus == 0);",
     "the transmitter's empty bit not looked at after tcdrain"),
    ("linux-discard-input", LINUX, "if (Device.fd >= 0) Os.tcflush(Device.fd, TCOFLUSH);",
     "if (Device.fd >= 0) Os.tcflush(Device.fd, TCIFLUSH);", "the send timeout's discard drops input"),
    ("linux-poll-round-down", LINUX, "static_cast<int>((left + 999) / 1000);", "static_cast<int>(left / 1000);",
     "a wait's milliseconds rounded down"),
    ("linux-hup-ignored", LINUX, "if (n > 0 && (watch.revents & (POLLHUP | POLLERR | POLLNVAL))) return DeviceStatus::Gone;",
     "(void)n;", "a hung-up device not seen by the wait (equivalent: the next read sees it)"),
    ("linux-odd-parity", LINUX, "    case 'E':\n      settings.c_cflag |= PARENB;", "    case 'E':\n      settings.c_cflag |= PARENB | PARODD;",
     "odd parity for 'E'"),
    ("windows-no-cts-flow", WINDOWS, "state.fOutxCtsFlow = line.ctsFlow ? TRUE : FALSE;", "state.fOutxCtsFlow = FALSE;",
     "fOutxCtsFlow not set"),
    ("windows-dtr-rts", WINDOWS, "dtr ? SETDTR : CLRDTR", "dtr ? SETRTS : CLRRTS", "SETDTR and SETRTS swapped"),
    ("windows-rts-handshake", WINDOWS, "state.fRtsControl =\n      state.fRtsControl == RTS_CONTROL_DISABLE ? RTS_CONTROL_DISABLE : RTS_CONTROL_ENABLE;",
     "", "RTS left under the driver's handshake at open (equivalent: ConfigureLine sets it on)"),
    ("windows-outx", WINDOWS, "  state.fOutX = FALSE;\n", "", "XON/XOFF output flow control left on"),
    ("windows-dsr-sensitivity", WINDOWS, "state.fDsrSensitivity = FALSE;", "state.fDsrSensitivity = TRUE;",
     "received bytes dropped while DSR is off"),
    ("windows-no-parity-check", WINDOWS, "state.fParity = state.Parity != NOPARITY;", "state.fParity = FALSE;",
     "the DCB's fParity off"),
    ("windows-null-strip", WINDOWS, "state.fNull = FALSE;", "state.fNull = TRUE;", "received NUL bytes dropped"),
    ("windows-two-stop", WINDOWS, "if (line.stopBits != 2)", "if (line.stopBits != 1)", "two stop bits"),
    ("windows-read-blocks", WINDOWS, "COMMTIMEOUTS running{MAXDWORD, 0, 0, 0, kWriteTimeoutMilliseconds};",
     "COMMTIMEOUTS running{0, 0, 0, 0, kWriteTimeoutMilliseconds};", "reads wait for a full buffer"),
    ("windows-write-blocks", WINDOWS, "COMMTIMEOUTS running{MAXDWORD, 0, 0, 0, kWriteTimeoutMilliseconds};",
     "COMMTIMEOUTS running{MAXDWORD, 0, 0, 0, 0};", "writes without a timeout"),
    ("windows-no-purge", WINDOWS, "if (Device.open) Os.purgeComm(Device.handle, PURGE_TXABORT | PURGE_TXCLEAR);",
     "if (Device.open) Os.purgeComm(Device.handle, PURGE_RXCLEAR);", "the send timeout's purge drops input"),
    ("windows-no-flush", WINDOWS, "drained = Os.flushFileBuffers(handle);", "drained = true;",
     "the chip's FIFO not waited for before the restore"),
    ("windows-restore-early", WINDOWS, "  bool drained = true;\n  if (discardOutput) {\n    Os.purgeComm",
     "  bool drained = true;\n  Os.setCommState(handle, &Device.saved);\n  if (discardOutput) {\n    Os.purgeComm",
     "the DCB restored before the drain"),
    ("windows-prompt-default-handler", WINDOWS_CONSOLE, "Os.setConsoleCtrlHandler(OnPromptControl, TRUE);",
     "(void)&OnPromptControl;",
     "Ctrl-C at the double-click prompt ends the process with the system's status, not the run's"),
    ("linux-dev-entry-ignored", LINUX, '{{"/dev/", PortArgument::ShortName},', '{{"/dev/", PortArgument::Other},',
     "a port argument naming an entry of /dev/ (modem) read as an invalid number: port 1 at 9600"),
    ("linux-by-id-ignored", LINUX, '{"/dev/serial/by-id/", PortArgument::ById}}',
     '{"/dev/serial/by-id/", PortArgument::Other}}',
     "a port argument naming an adapter in /dev/serial/by-id read as an invalid number"),
    ("linux-tty-suffix-ignored", LINUX, "if (TtySuffixName(argument)) return PortArgument::TtyName;", "",
     "ACM0 read as an invalid number: port 1 at 9600"),
    ("windows-com-prefix-ignored", WINDOWS, 'if (SameLetters(argument, "COM") || strpbrk',
     'if (strpbrk', "COM, COM-1 or COM with full-width digits read as an invalid number: COM1 at 9600"),
    ("windows-device-names-ignored", WINDOWS, "if (*rest == 0 || *rest == ':' || *rest == '.') return true;",
     "if (*rest == 0 && *rest != 0) return true;", "CON, NUL, LPT1 read as an invalid number: COM1 at 9600"),
    ("bridge-log-after-left-out", BRIDGE, "if (logLeftOut_ == 0 && logWritten_ + line.size() <= logLimit_) {",
     "if (logWritten_ + line.size() <= logLimit_) {",
     "kasa-sim log: a shorter line after the first left out still written", KASA),
    ("bridge-log-exact-fit", BRIDGE, "logWritten_ + line.size() <= logLimit_", "logWritten_ + line.size() < logLimit_",
     "kasa-sim log limit: a line that fits exactly left out", KASA),
    ("bridge-half-close-unsent", BRIDGE,
     'outputs_.Note(link_.Now(), "half-close", connectionBytes_);\n      link_.SendQueued();',
     'outputs_.Note(link_.Now(), "half-close", connectionBytes_);',
     "kasa-sim half-close: what waits for the client is not sent (NOT CAUGHT: see cashreg/README.md)",
     KASA),
    ("bridge-wire-unbounded", BRIDGE, "if (wireWritten_ < wireLimit_) {", "if (wireLimit_ > 0) {",
     "kasa-sim: the wire file not bounded", KASA),
    ("bridge-write-errno-late", BRIDGE,
     "f && fflush(f) != 0 && errors_[i] == 0)\n        errors_[i] = errno ? errno : EIO;",
     "f && fflush(f) != 0 && errors_[i] == 0)\n        errors_[i] = 0;",
     "kasa-sim: a write error reported with a later call's errno", KASA),
    ("bridge-cut-off-silent", BRIDGE,
     "!stopRequested.load() && link_.client >= 0) ended", "!stopRequested.load() && link_.client < -1) ended",
     "kasa-sim: an idle exit or the limit cuts the PC off without a word", KASA),
    ("kasa-sim-ptmx-taken", "cashreg/serial_device.cpp", "major(info.st_rdev) == kPtmxMajor &&",
     "major(info.st_rdev) == 0 &&", "kasa-sim --tty /dev/ptmx taken", KASA),
    ("pack-zip-local-time", "release/pack.py", "stamp = time.gmtime(", "stamp = time.localtime(",
     "zip dates in local time (depend on TZ)", "release_pack"),
    ("pack-zip-unix", "release/pack.py", "info.create_system = 0 ", "info.create_system = 3 ",
     "zip entries 'made by Unix'", "release_pack"),
    ("pack-del-let-through", "release/pack.py", " and ord(char) != 0x7F else None", " else None",
     "DEL let through in a console text", "release_pack"),
    ("wine-lock-before-link", "tools/windows/wine_run.py",
     "        with contextlib.suppress(FileNotFoundError):\n            link.unlink()\n        lock.close()",
     "        lock.close()\n        with contextlib.suppress(FileNotFoundError):\n            link.unlink()",
     "wine COM link: the lock given back before the link is removed (another run's new link removed)",
     "wine_com_link"),
    ("wine-session-not-held", "tools/windows/wine_run.py",
     "            said += chunk\n        yield\n",
     "            said += chunk\n        holder.stdin.close()\n        yield\n",
     "wine session: not held for the block (a run that finds it ended starts it, and the "
     "session's processes keep the run's console)", "wine_session"),
    ("linux-flock-shared", LINUX, "Os.flock(fd, LOCK_EX | LOCK_NB)", "Os.flock(fd, LOCK_SH | LOCK_NB)",
     "the device's flock taken shared: a second run is not refused"),
    ("linux-oflag-kept", LINUX, "  settings.c_oflag = 0;\n", "",
     "the device's output processing (OPOST, ONLCR) kept: a 0x0A goes out as CR LF"),
    ("linux-nxcl-at-open", LINUX, "Device.exclusive = Os.ioctl(fd, TIOCEXCL, nullptr) == 0;",
     "Device.exclusive = Os.ioctl(fd, TIOCNXCL, nullptr) == 0;", "the device not held exclusively (TIOCNXCL for TIOCEXCL)"),
    ("linux-no-clocal", LINUX, "CS8 | PARENB | CREAD | CLOCAL;", "CS8 | PARENB | CREAD;",
     "carrier not ignored: the register's DCD going off hangs the device up"),
    ("linux-flock-ebusy", LINUX, "error == EWOULDBLOCK ? DeviceOpen::Busy", "error == EBUSY ? DeviceOpen::Busy",
     "a device flocked by another run reported as a system error"),
    ("linux-restore-unreported", LINUX, "  if (result != 0) drained = false;\n  if (Device.exclusive)",
     "  if (Device.exclusive)", "a failed restore of the settings not reported"),
    ("linux-no-noctty", LINUX, "O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC", "O_RDWR | O_NONBLOCK | O_CLOEXEC",
     "the device opened without O_NOCTTY: a session leader's controlling terminal"),
    ("link-discard-not-sent-line", LINK, "if (sys::CloseDevice(discardOutput) || discardOutput || gone) return;",
     "if (sys::CloseDevice(discardOutput) || gone) return;",
     "an immediate end also says the device did not send its last bytes"),
    ("windows-drain-input-queue", WINDOWS,
     "    while (known && status.cbOutQue > 0 && NowMicroseconds() < limit) {\n"
     "      Os.sleep(kDrainLookMilliseconds);\n      known = Os.clearCommError(handle, &errors, &status);\n"
     "    }\n    if (!known || status.cbOutQue > 0) {",
     "    while (known && status.cbInQue > 0 && NowMicroseconds() < limit) {\n"
     "      Os.sleep(kDrainLookMilliseconds);\n      known = Os.clearCommError(handle, &errors, &status);\n"
     "    }\n    if (!known || status.cbInQue > 0) {",
     "the end's drain waits on the input queue, not the output queue"),
    ("windows-dtr-at-open", WINDOWS,
     "  state.fDtrControl =\n      state.fDtrControl == DTR_CONTROL_DISABLE ? DTR_CONTROL_DISABLE : DTR_CONTROL_ENABLE;",
     "  state.fDtrControl = DTR_CONTROL_ENABLE;", "DTR raised at open where the DCB had it off"),
    ("linux-usb-level-short", LINUX_PORTS, "kUsbLevels = 3;", "kUsbLevels = 2;",
     "the USB device looked for one level too few above a tty's hardware"),
    ("list-unsorted", "app/port_list.cpp",
     "  std::stable_sort(ports.begin(), ports.end(),\n"
     "                   [](const SerialPortInfo& a, const SerialPortInfo& b) {\n"
     "                     return DeviceNameLess(a.device, b.device);\n"
     "                   });\n", "",
     "--list in the order the system found the ports, not sorted (shown by wine_port_list: --slow)"),
    ("windows-inque-ignored", WINDOWS, "if (status.cbInQue > 0) return DeviceStatus::Ok;", "",
     "a wait for a byte does not wake on it"),
    ("window-fresh-not-selected", MODEL, "if (fresh >= 0)\n    selected_ = fresh;",
     "if (false)\n    selected_ = fresh;", "a port plugged in while the window is open not selected"),
    ("window-first-list-new", MODEL, "if (portsListed_ && !known) {", "if (!known) {",
     "every port of the first list marked new"),
    ("window-cancel-always-stops", MODEL,
     "return blockSeen_ ? CancelAction::LetBlockEnd : CancelAction::StopBeforeBlock;",
     "return CancelAction::StopBeforeBlock;", "Cancel in the block not the one that lets it end"),
    ("window-send-refused", MODEL, "previewReady_ && !preview_.refused && selected_ >= 0",
     "previewReady_ && selected_ >= 0", "Send enabled for a file a run would refuse"),
    # The window under wine (the gui tier).
    ("window-cancel-before-block-once", "window/win32/window_main.cpp",
     "window::CancelRun(2);\n      break;", "window::CancelRun();\n      break;",
     "Cancel while the run waits for the answer lets the block go after it", "gui_cancel_before_block"),
    ("window-focus-trap", "window/win32/window_main.cpp",
     "      SendMessageW(Dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(Item(next)), TRUE);\n    }",
     "      (void)next;\n    }", "the focus not moved to Cancel before Send is disabled: Esc lost",
     "gui_keyboard"),
    ("window-progress-failure-unshown", MODEL, "else if (phase_ != Phase::Sending && status_ > 0)",
     "else if (phase_ != Phase::Sending && status_ == 2)",
     "the bar and the taskbar button not red after a run refused at the open or cut by Cancel"),
    ("window-progress-hold-unshown", MODEL, "cancelPresses_ > 0 ? ProgressState::Held : ProgressState::Normal",
     "ProgressState::Normal", "the bar and the taskbar button not held after a first Cancel in the block"),
    ("window-preview-stop-hidden", MODEL, "  notes_ = lines;\n", "  notes_.clear();\n",
     "the preview does not say why the reading stopped on the file"),
    ("check-data-listed", "app/check.cpp", "  if (!ListingWanted) return;\n", "",
     "the preview's reading writes --check's listing to the front end"),
    ("window-log-lf", "window/win32/window_main.cpp",
     'for (const std::string& line : Model.Log()) text += line + "\\r\\n";',
     'for (const std::string& line : Model.Log()) text += line + "\\n";',
     "the saved log's lines end in LF alone", "gui_log_saved"),
    ("window-conversion-kept", MODEL, "  file_ = utf8Path;\n  conversion_ = Conversion::None;",
     "  file_ = utf8Path;", "a conversion taken for one file kept for the next"),
    ("data-ctrl-z-unjudged", DATA, "if (count == 0 || data < count) JudgeData();",
     "if (count == 0) JudgeData();", "a file with Ctrl-Z never judged (guesses skipped)"),
    ("data-ctrl-z-unjudged-converted", DATA, "if (count == 0 || Converter.dataEnd) JudgeData();",
     "if (count == 0) JudgeData();", "a converted file with Ctrl-Z never judged (CSV guess skipped)"),
    ("data-cp852-csv", DATA, "  else if (Options.encoding != Encoding::Cp852)  // cp852: \"the bytes as they are, I know\"\n",
     "  else\n", "--encoding cp852 still refuses a file that looks like CSV"),
    ("data-split-four-bytes", DATA, "if (left < 4 && !Converter.fileEnd)", "if (left < 3 && !Converter.fileEnd)",
     "conversion: a 4-byte UTF-8 character split across reads refused"),
    ("data-changed-size-only", DATA,
     "(now.size != Converter.stamp.size || now.modified != Converter.stamp.modified)",
     "now.size != Converter.stamp.size", "a file rewritten to the same size while read taken as unchanged"),
    ("data-changed-unseen", DATA, "if (error == 0) Converter.stamped = sys::DataFileStamp(Converter.stamp);",
     "", "a file rewritten while read not seen"),
    ("windows-stamp-high-time", WINDOWS,
     "stamp.modified = uint64_t{information.ftLastWriteTime.dwHighDateTime} << 32 |\n                   information.ftLastWriteTime.dwLowDateTime;",
     "stamp.modified = uint64_t{information.ftLastWriteTime.dwHighDateTime} << 32;",
     "a data file's write time taken from its high half: a rewrite of the same size unseen"),
    ("guess-csv-half", GUESS, "guess.separatorLines * 2 > guess.filledLines",
     "guess.separatorLines * 2 >= guess.filledLines", "CSV guess when exactly half the lines have ; or ,"),
    ("guess-end-inside", GUESS, "  if (guess.sequenceLength > 0) Stray(guess);  // the data ends inside a character\n",
     "", "data ending inside a UTF-8 character still taken as UTF-8"),
    ("guess-binary-sent", GUESS, "    if (guess.nuls > 0) return Guess::Binary;\n", "",
     "a file with NUL bytes (a spreadsheet, a program) sent as garbage records"),
    ("guess-bom-alone", GUESS, "bool bom = guess.bytes >= sizeof(kByteOrderMark);",
     "bool bom = guess.bytes > sizeof(kByteOrderMark);", "a file of only a BOM not taken as BOM"),
    ("guess-cp1250-any-letter", GUESS, "return byte >= 0x80 && Polish(Cp1250Character(byte)) && !Letter",
     "return byte >= 0x80 && Letter(Cp1250Character(byte)) && !Letter",
     "CP1250 evidence counts any CP1250 letter that is no letter in CP852: a CP852 file with "
     "box-drawing bytes refused"),
    ("guess-cp1250-anywhere", GUESS, "InWord(guess.beforeLast, next)",
     "(InWord(guess.beforeLast, next) || Cp1250Evidence(guess.last))",
     "CP1250 evidence wherever the byte stands: a CP852 name with » « or line drawings refused"),
    ("guess-cp1250-before-capital", GUESS, "return SmallWordLetter(after) ||",
     "return SmallWordLetter(after) || WordLetter(after) ||",
     "CP1250 evidence before any letter: \"Sok »Tymbark«\" in CP852 refused"),
    ("guess-utf8-two-byte-only", GUESS, "return lead >= 0xC2 && lead <= 0xF4 &&", "return lead >= 0xC2 && lead <= 0xDF &&",
     "a UTF-8 file whose only characters beyond ASCII are three-byte ones (– „ ” …) sent as garbage"),
    ("guess-utf8-polish-leads", GUESS, " && !Polish(cp852::kHigh[lead - 0x80]);", ";",
     "three Polish letters of CP852 starting with Ó, Ń or ń taken as a UTF-8 character"),
    ("guess-mixed-sent", GUESS, "    if (guess.utf8Characters > 0 && guess.utf8Characters >= guess.utf8Stray)\n      return Guess::Utf8Mixed;\n",
     "", "a UTF-8 file with one stray byte sent"),
    ("guess-stray-line-lf", GUESS, "if (byte == kCr || !guess.lastCr) ++guess.line;", "if (byte == kCr) ++guess.line;",
     "the stray byte's line number counts no LF-only line ends"),
    ("lock-eperm-dead", LOCK, "!(Os.kill(state.owner, 0) != 0 && errno == ESRCH)", "Os.kill(state.owner, 0) == 0",
     "stale PID: an owner alive but of another user (EPERM) taken as dead, its lock file removed"),
    ("lock-own-pid-held", LOCK, "state.owner != Os.getpid() &&", "",
     "a lock file naming our own PID (left by an earlier process) taken as held"),
    ("lock-no-newline", LOCK, "return *p == '\\n' ? static_cast<pid_t>(pid) : 0;", "return static_cast<pid_t>(pid);",
     "lock file owner read without its newline (a half-written file taken as a PID)"),
    ("lock-named-after-link", LOCK, "Os.realpath(path, resolved) ? resolved : path", "Os.realpath(path, resolved) ? path : path",
     "lock file named after the link (by-id), not the device it resolves to"),
    ("lock-base-name", LOCK, "  const int used = snprintf(name, size, \"%s%s\", kLockFolder, kLockPrefix);",
     "  if (strrchr(p, '/')) p = strrchr(p, '/') + 1;\n  const int used = snprintf(name, size, \"%s%s\", kLockFolder, kLockPrefix);",
     "two devices with the same last name (/dev/pts/1, ./d/1) share a lock file"),
    ("lock-words-held", LOCK, "if (read == Owner::Unreadable ||", "if (read != Owner::Named ||",
     "a lock file that names no process (words, empty, 0, -1) taken as held for ever"),
    ("lock-no-writer-grace", LOCK, "      Os.poll(nullptr, 0, kWriterGraceMilliseconds);\n      read = ReadOwner(state.path, state.owner);\n", "",
     "a lock file being written (no number yet) taken over at once"),
    ("lock-pid-unbounded", LOCK, "    if (pid > kLargestPid) return 0;\n", "",
     "a number no process can have (20 digits, beyond the largest PID) taken as a PID"),
    ("lock-unlink-failure-ignored", LOCK, "if (Os.unlink(state.path) != 0 && errno != ENOENT) {", "if (false) {",
     "a stale lock file that cannot be removed reported as busy, without the file or how to remove it"),
    ("linux-devices-prefix", LINUX, "if (strncmp(argument, \"/dev/\", 5) == 0) return PortArgument::Device;",
     "if (strncmp(argument, \"/dev\", 4) == 0) return PortArgument::Device;",
     "device argument: /devices/... taken as a device under /dev/"),
    ("linux-locks-before-line-check", LINUX, "if (driver == probe::Driver::None || probe::OwnTerminal(info.st_rdev))",
     "if (probe::OwnTerminal(info.st_rdev))",
     "a character device that is no terminal (/dev/null) looked at for locks (and locked) before it is refused"),
    ("linux-own-terminal", LINUX, "if (driver == probe::Driver::None || probe::OwnTerminal(info.st_rdev))",
     "if (driver == probe::Driver::None)", "the operator's own terminal taken as the register"),
    ("probe-tty-minor-high-bits", PROBE, "(tty & 0xff) | ((tty >> 12) & 0xfff00)", "(tty & 0xff)",
     "the controlling terminal's number read without the minor's high bits"),
    ("probe-stderr-unchecked", PROBE, "for (int fd = 0; fd < kStandardStreams; ++fd) {", "for (int fd = 0; fd < 2; ++fd) {",
     "the terminal of standard error not taken as the program's own"),
    ("linux-no-holder-look", LINUX, "if (probe::HeldOpenByAnother(", "if (false && probe::HeldOpenByAnother(",
     "a device another program holds open without a lock written into"),
    ("linux-pty-holders", LINUX, "if (driver != probe::Driver::PseudoTerminal) {", "{",
     "a pseudo-terminal refused as held by its own other end"),
    ("probe-stops-at-closed-process", PROBE, "if (!descriptors) continue;", "if (!descriptors) break;",
     "the look for holders stops at the first process whose descriptors are closed"),
    ("linux-no-sigquit", LINUX, "SIGHUP,  SIGQUIT,", "SIGHUP,",
     "Ctrl-\\\\ (SIGQUIT) leaves the device raw and its lock file behind"),
    ("linux-rt-signals-short", LINUX, "number <= SIGRTMAX;", "number < SIGRTMAX;",
     "the last real-time signal leaves the device raw"),
    ("linux-own-sigpipe-ends", LINUX, "if (info != nullptr && info->si_pid == Os.getpid()) return;",
     "if (info != nullptr && info->si_pid == 0) return;",
     "the program's own write into a closed output stream ends the transfer"),
    ("linux-tty-group-joined", LINUX, "if (name && strcmp(name, kTerminalsGroup) == 0) {", "if (false) {",
     "the advice for a terminal's device tells the operator to join the group tty"),
    ("prefix-map-off", "CMakeLists.txt", "add_compile_options(${TOLVEK_PREFIX_MAP_FLAGS})\n", "",
     "the build's folders go into what it makes: a build in another folder gives another .deb",
     "release_reproducible"),
    ("implements-any-serial-header", "tools/folder_cycles.py",
     "if (edge[0].parent, edge[1]) not in IMPLEMENTS:",
     "if (edge[0].parent, edge[1].parent / \"serial.h\") not in IMPLEMENTS:",
     "the host link may include the UART's header too, not only the link contract",
     "folder_cycles"),
    ("com-four-digits", "platform/host/host_system.h", "digits <= 3 &&", "digits <= 4 &&",
     "COM1000 read as a port Windows opens"),
    ("com-leading-zero", "platform/host/host_system.h", "name[3] != '0' && ", "",
     "COM0 and COM07 read as ports"),
    ("name-cut-at-blank", "app/options.cpp",
     "Arguments.push_back(ArgumentRecord{std::move(converted.bytes), arguments[k], exact});",
     "Arguments.push_back(ArgumentRecord{converted.bytes.substr(0, converted.bytes.find(' ')),\n"
     "        std::string(arguments[k]).substr(0, std::string(arguments[k]).find(' ')), exact});",
     "the data file's name cut at its first blank: the shorter name opened", "linux_operator|wine_console"),
    ("sigpipe-kills", "platform/host/linux/main.cpp", "signal(SIGPIPE, SIG_IGN);", "",
     "a closed output stream kills the program (141), no status 1", "linux_operator"),
    ("check-output-lost", "app/check.cpp", "if (!Found.refused && Check.outputLost) Found.status = 1;", "",
     "--check whose output could not be written says success", "linux_operator"),
    ("check-extra-args", "app/options.cpp", "  if (i < argc) {\n    Refuse(message, \"Opcja --check",
     "  if (false) {\n    Refuse(message, \"Opcja --check", "--check with extra arguments not refused"),
    ("encoding-case", "app/options.cpp", "plain += static_cast<char>(tolower(static_cast<unsigned char>(value[k])));",
     "plain += value[k];", "--encoding UTF-8, CP1250 refused (letter case)"),
    ("encoding-dash", "app/options.cpp", "if (!dash) plain +=", "if (dash || !dash) plain +=",
     "--encoding utf-8 refused once the dash must be left out (utf8 only)"),
    ("path-one-too-long", "app/options.cpp", "if (strlen(value) >= kPathCapacity) {", "if (strlen(value) > kPathCapacity) {",
     "a device path one byte too long accepted"),
    ("option-twice", "app/options.cpp", "if (given & bit) {", "if (false) {", "an option given twice taken (the last one wins)"),
    ("list-with-arguments", "app/options.cpp", "if (given != kListBit || i < argc) {", "if (given != kListBit) {",
     "--list with other arguments taken"),
    ("no-equals-form", "app/options.cpp", "if (arg[length] == '=') {", "if (false) {",
     "the --option=VALUE form not read"),
    ("list-c1-shown", "app/port_list.cpp", " || (cp >= 0x80 && cp < 0xA0)", "",
     "--list: C1 control characters (CSI) reach the terminal"),
    ("check-stopped-line-shown", "app/check.cpp", "Check.seen.empty() ? 0 : Check.seen.size() - 1, 1,",
     "Check.seen.empty() ? 0 : Check.seen.size(), 1,", "--check shows the line it stopped on as a record", "linux_operator"),
    ("check-28-cut", "app/check.cpp", "if (seen.nameLength > kNameWidth)\n    Note(where",
     "if (seen.nameLength >= kNameWidth)\n    Note(where", "--check warns that a 28-byte name was cut", "linux_operator"),
    ("check-del-raw", "app/check.cpp", "return byte < kBlank || byte == kDelete;", "return byte < kBlank;",
     "--check shows the DEL rate byte raw (as a character) and does not warn of it", "linux_operator"),
    ("check-rate-long", "app/check.cpp", "if (seen.rate.size() > 1)", "if (seen.rate.size() > 2)",
     "--check: a two-byte rate field (only its first byte sent) not warned of", "linux_operator"),
    ("check-nul", "app/check.cpp", "if (line.bytes[i] == kNul) Check.nulSeen = true;", "",
     "--check: a binary file (NUL bytes) not said to be one", "linux_operator"),
    ("check-255-line", "app/check.cpp", "seen.full = line.length == 255;", "seen.full = false;",
     "--check: a name over 255 bytes said to have no rate field", "linux_operator"),
    ("check-data-too-long", "app/check.cpp", "if (DataFileTooLong()) {", "if (false) {",
     "--check: a 1 GB one-line file taken as a database", "linux_operator"),
    ("check-stop-verdict", "app/data_file.cpp", "EndHost(Options.checkOnly ? CheckStopsHere() : 1);",
     "EndHost(1);", "--check: a refusal while the file is read ends without its verdict line", "linux_operator"),
    ("check-io-words", "app/check.cpp", "      ReportIoError(ioError);\n", "",
     "--check: a read error without the run's words", "linux_operator"),
    ("check-io-status", "app/check.cpp", "Report(Check.seen.size(), static_cast<uint8_t>(ioError))",
     "Report(Check.seen.size(), 1)", "--check: a read error with status 1, not the run's", "linux_operator"),
    # The window whole at each DPI, and the gui tier's session.
    ("gui-shot-before-paint", "tests/gui/gui_driver.cpp",
     "  RedrawWindow(Dialog, nullptr, nullptr, RDW_UPDATENOW | RDW_ERASENOW | RDW_ALLCHILDREN);\n"
     "  DWORD_PTR answer = 0;\n  SendMessageTimeoutW(Dialog, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &answer);\n"
     "  std::vector<char> pixels = Screen(rect);\n  int readings = 1;\n  for (;; ++readings) {",
     "  std::vector<char> pixels = Screen(rect);\n  int readings = 1;\n  for (; false; ++readings) {",
     "the screenshot taken before the window has painted: controls missing from it", "gui_dpi"),
    ("window-preview-font-96", "window/win32/window_main.cpp", "-MulDiv(9, windowDpi, 72)",
     "-MulDiv(9, 96 + 0 * windowDpi, 72)", "the preview's font sized for 96 DPI whatever the screen's",
     "gui_dpi_1"),
    ("window-controls-overlap", "window/win32/tolvekw.rc.in", "IDC_CONVERT, 352, 166, 61, 15",
     "IDC_CONVERT, 340, 166, 61, 15", "Konwertuj over the notes box", "gui_dpi"),
    ("window-not-per-monitor", "window/win32/tolvekw.manifest", "PerMonitorV2, PerMonitor", "PerMonitor",
     "the window not per-monitor (V2) DPI aware: stretched by the system", "gui_window_version_resource"),
    ("gui-screen-too-small", "tests/gui/gui_session.py", 'SCREEN = "2560x1600x24"', 'SCREEN = "1280x1024x24"',
     "the display smaller than a 192 DPI screen: the window at 192 DPI off it, its picture black", "gui_dpi_192"),
    ("gui-session-kills-reused-pid", "tests/gui/gui_session.py",
     "if started is not None and started_at(pid) == started:", "if True:",
     "a state left by a killed tier ends whatever process now has the number it names",
     "gui_session_faults"),
    ("gui-session-xvfb-failure-unsaid", "tests/gui/gui_session.py", "    if not number.strip().isdigit():",
     "    if False:", "Xvfb that did not start goes unsaid (the start fails later, on another reason)",
     "gui_session_faults"),
    ("gui-case-skipped-without-session", "tests/gui/gui_test.py",
     "gui_session_start wrote no {options.state}\")\n        return 1",
     "gui_session_start wrote no {options.state}\")\n        return 77",
     "a case skipped, not failed, when the session never started", "gui_session_faults"),
    # On the kernel's own drivers (the VM tier: each case's test fails on its own).
    ("vm-dtr-kept", LINUX, "int off = (dtr ? 0 : TIOCM_DTR) | (rts ? 0 : TIOCM_RTS);",
     "int off = rts ? 0 : TIOCM_RTS;", "DTR never dropped: on from the open through the block", VM),
    ("vm-settings-kept", LINUX, "do result = Os.tcsetattr(fd, TCSANOW, &Device.saved);",
     "do result = 0;", "the device's own settings not given back at the close", VM),
    ("vm-lock-left", LINUX, "  lock::ReleaseLockFile();\n  return drained;", "  return drained;",
     "the lock file left in /var/lock after a run", VM),
    ("vm-cts-taken-on", LINUX, "lines.cts = (bits & TIOCM_CTS) != 0;", "lines.cts = true;",
     "CTS read as on whatever the driver says", VM),
    ("vm-exclusive-refusal", LINUX, "    case EBUSY:  // held exclusively by another program\n", "",
     "the kernel's refusal of a device held exclusively (EBUSY) taken as a system error", VM),
    ("vm-holder-unseen", PROBE, "target.st_rdev == device", "target.st_dev == device",
     "a program holding the device open not found (its file system compared)", VM),
    ("vm-gone-not-sent", LINK, "|| discardOutput || gone) return;", "|| discardOutput || !gone) return;",
     "the not-sent line said after a vanished device's, not after a drain that failed", VM),
    # Caught by the fuzz targets of the host application's readers.
    ("fuzz-lf-after-cr", DATA, "if (byte == kLf && !Converter.lastCr) byte = kCr;",
     "if (byte == kLf) byte = kCr;", "with --encoding, CR LF read as two line ends", FUZZ_DATA),
    ("fuzz-bom-anywhere", DATA, "if (Converter.atFileStart && cp == kByteOrderMark) {",
     "if (cp == kByteOrderMark) {", "a byte order mark inside the file skipped", FUZZ_DATA),
    ("fuzz-stop-line", DATA, "if (byte == kCr) ++Converter.line;",
     "if (byte == kCr && count > 1) ++Converter.line;",
     "the line of a character the conversion stops on miscounted", FUZZ_DATA),
    ("fuzz-guess-converted", DATA,
     "Converter.guess = Verdict(Converter.guessing, Options.encoding != Encoding::Guess);",
     "Converter.guess = Verdict(Converter.guessing, false);",
     "with --encoding given, the encoding guesses run on the converted bytes", FUZZ_DATA),
    ("fuzz-capitals-no-letters", GUESS,
     "if (cp < 0x80) return (cp | 0x20) >= 'a' && (cp | 0x20) <= 'z';",
     "if (cp < 0x80) return cp >= 'a' && cp <= 'z';",
     "ASCII capitals no letters in the code page 1250 rule (WĘDLINA not recognised)", FUZZ_DATA),
    ("fuzz-capital-as-small", GUESS,
     "return byte < 0x80 ? byte >= 'a' && byte <= 'z' : SmallPolish(Cp1250Character(byte));",
     "return byte < 0x80 ? byte >= 'a' && byte <= 'z' : SmallPolish(Cp1250Character(byte)) || "
     "Polish(Cp1250Character(byte));",
     "a code page 1250 capital after the byte counted as lowercase (»Ćma« refused)", FUZZ_DATA),
    ("fuzz-cp852-evidence-both", GUESS,
     "return byte >= 0x80 && Polish(cp852::kHigh[byte - 0x80]) && !Polish(Cp1250Character(byte));",
     "return byte >= 0x80 && Polish(cp852::kHigh[byte - 0x80]);",
     "letters Polish in both code pages (Ą, Ź) counted as code page 852 evidence", FUZZ_DATA),
    ("fuzz-cp1250-table", CODE_PAGES, "0x015A, 0x0164, 0x017D, 0x0179,",
     "0x015A, 0x0164, 0x017D, 0x017B,", "code page 1250's Ź read as Ż", FUZZ_DATA),
    ("fuzz-padding-short", CHECK, "for (uint8_t i = used; i < kNameWidth; ++i) shown += \"·\";",
     "for (uint8_t i = used + 1; i < kNameWidth; ++i) shown += \"·\";",
     "--check's listing shows one padding blank too few", FUZZ_DATA),
    ("fuzz-empty-value", OPTIONS, "missing = value[0] == 0;", "missing = false;",
     "an empty option value (--encoding=) taken as one", FUZZ_OPTIONS),
    ("fuzz-encoding-dash-anywhere", OPTIONS, "isdigit(static_cast<unsigned char>(value[k + 1]));",
     "value[k + 1] != 0;", "a dash anywhere in an encoding's name left out (U-TF8)", FUZZ_OPTIONS),
    ("fuzz-twice-with-value", OPTIONS, "const std::string option(arg, strcspn(arg, \"=\"));",
     "const std::string option(arg);", "an option given twice named with its value", FUZZ_OPTIONS),
    ("fuzz-dash-number-option", OPTIONS,
     "    if (strncmp(arg, \"--\", 2) != 0) break;  // the first DOS argument (\"-1\" is a number)",
     "    if (arg[0] != '-') break;", "\"-1\" taken for an option, not a port number",
     FUZZ_OPTIONS),
    ("fuzz-driver-range-last", PROBE, "minorNumber < first || minorNumber > last)",
     "minorNumber < first || minorNumber >= last)",
     "the last minor of a driver's range not matched (/dev/ttyS31 refused)", FUZZ_LINUX),
    ("fuzz-driver-single-minor", PROBE, "  long last = first;\n", "  long last = first - 1;\n",
     "a driver line of one minor never matched", FUZZ_LINUX),
    ("fuzz-locks-waiter-held", LOCK,
     "return strstr(line, key) != nullptr && strstr(line, \"->\") == nullptr;",
     "return strstr(line, key) != nullptr;", "a lock waited for taken as one held", FUZZ_LINUX),
    ("fuzz-locks-inode-prefix", LOCK, "snprintf(key, sizeof(key), \" %02x:%02x:%lu \",",
     "snprintf(key, sizeof(key), \" %02x:%02x:%lu\",",
     "a lock on inode 870 taken as one on inode 87", FUZZ_LINUX),
    ("fuzz-lock-gone-busy", LOCK, "    if (read == Owner::Gone) continue;",
     "    if (read == Owner::Gone) break;",
     "a lock file removed between the create and the read taken as held", FUZZ_LINUX),
    ("fuzz-lock-written-short", LOCK, "snprintf(owner, sizeof(owner), \"%10ld\\n\"",
     "snprintf(owner, sizeof(owner), \"%ld\\n\"",
     "the lock file written without the ten-digit field others read", FUZZ_LINUX),
    ("fuzz-stat-fields", PROBE, "for (int field = 0; field < 4; ++field) {",
     "for (int field = 0; field < 3; ++field) {",
     "the session read as the terminal in /proc/self/stat", FUZZ_LINUX),
    ("fuzz-stat-first-paren", PROBE, "  const char* p = strrchr(stat, ')');",
     "  const char* p = strchr(stat, ')');",
     "a program name with \")\" breaking /proc/self/stat", FUZZ_LINUX),
    ("fuzz-comm-bytes", PROBE, "program[i] = c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '?';",
     "program[i] = c >= 0x20 ? static_cast<char>(c) : '?';",
     "bytes beyond ASCII of a program's name shown as they are", FUZZ_LINUX),
]

FAST = "LinuxRun|WindowsRun|PortList|Conformance|ConsoleOrder|FileGuess|DataFileRun|ComNames|Window"


def run(cmd):
    return subprocess.run(cmd, shell=True, capture_output=True, text=True)


def build(trees=("build/windows", "build/host")):
    for tree in trees:
        if Path(tree).is_dir():
            r = run(f"cmake --build {tree} -j8")
            if r.returncode != 0:
                return r.stdout[-2000:] + r.stderr[-2000:]
    return None


def failed_tests(slow, tests=FAST):
    args = f"-R '{tests}'" if not slow else f"-R '{tests}|e2e_linux|e2e_windows|linux_real|wine_console|wine_port_list'"
    r = run(f"ctest --test-dir build/host -j8 {args} --timeout 120")
    names = []
    for line in r.stdout.splitlines():
        found = re.match(r"\s*\d+ - (\S+) .*\((Failed|Timeout|SEGFAULT|Subprocess aborted|Exception)\)$", line)
        if found:
            names.append(found.group(1).replace("Conformance/SerialLink.FollowsTheRule/", ""))
    return names


def fuzz_finds(target):
    """build/sanitize/fuzz_TARGET from its seeds for FUZZ_SECONDS: the finding, or ""."""
    work = tempfile.mkdtemp(prefix="tolvek-sweep-")
    try:
        r = run(f"build/sanitize/fuzz_{target} -max_total_time={FUZZ_SECONDS} -timeout=20 "
                f"-artifact_prefix={work}/ {work} fuzz/corpus/{target}")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if r.returncode == 0:
        return ""
    found = [line for line in r.stderr.splitlines() if "fuzz finding" in line or "ERROR:" in line]
    return f"fuzz_{target}" + (f" ({found[0].strip()[:160]})" if found else "")


def main():
    slow = "--slow" in sys.argv
    wanted = [a for a in sys.argv[1:] if not a.startswith("--")]
    if not wanted:
        error = build()
        if error or failed_tests(slow):
            sys.exit(f"the tree without faults does not build or pass: {error or failed_tests(slow)}")
    for ident, path, old, new, fault, *guards in ROWS:
        if wanted and ident not in wanted:
            continue
        source = Path(path)
        text = source.read_text()
        if text.count(old) != 1:
            print(f"{ident}: the text to replace occurs {text.count(old)} times in {path}")
            continue
        try:
            source.write_text(text.replace(old, new))
            tests = guards[0] if guards else FAST
            if tests.startswith("fuzz:"):
                error = build(("build/sanitize",))
                result = f"does not build\n{error}" if error else fuzz_finds(tests[5:]) or "NOT CAUGHT"
            else:
                error = build()
                result = f"does not build\n{error}" if error else ", ".join(failed_tests(slow, tests)) or "NOT CAUGHT"
        finally:
            source.write_text(text)
        line = text[: text.index(old)].count("\n") + 1
        print(f"{ident} ({path}:{line}, {fault}): {result}", flush=True)
    build()
    if Path("build/sanitize").is_dir():
        build(("build/sanitize",))


if __name__ == "__main__":
    main()
