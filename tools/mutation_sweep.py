#!/usr/bin/env python3
"""Puts plausible faults into the host link and its platforms, one at a time, and runs the
tests that guard them: by hand, never by CTest. Each row is one exact text replacement (the
old text must occur once); the file is put back after each row, also on Ctrl-C.

  tools/mutation_sweep.py [--slow] [ROW...]    (from the repository's top; build/ built first)

--slow adds the Linux and wine end-to-end tiers. Prints, per row, the tests that failed."""
import re
import subprocess
import sys
from pathlib import Path

LINK = "platform/host/host_link.cpp"
CONSOLE = "platform/host/console.cpp"
LINUX = "platform/host/linux/linux_system.cpp"
WINDOWS = "platform/host/windows/windows_system.cpp"
MODEL = "window/window_model.cpp"

# id, file, old text, new text, the fault
ROWS = [
    ("queue-bound", LINK, "if (queued >= kQueueLimit) {", "if (queued > kQueueLimit) {",
     "the OS queue may hold one byte more than its bound"),
    ("queue-unbounded", LINK, "kQueueLimit = 16;", "kQueueLimit = 4096;",
     "the OS queue unbounded"),
    ("budget-plus-one", LINK, "LinkState.TickCountdown = budget;",
     "LinkState.TickCountdown = static_cast<uint16_t>(budget + 1);",
     "a timed wait one tick longer than its budget"),
    ("budget-in-ms", LINK, "return SecondsToTicks(Equal(", "return 1000 * (Equal(",
     "the timeout budget counted in ms, not ticks"),
    ("stop-clamp-off", LINK,
     "if (delta > Link.allowance + kStopSlack) delta = Link.allowance + kStopSlack;", "",
     "a stop of the process counted as waiting"),
    ("progress-from-command", LINK, "if (LinkState.BlockLength != 0 && LinkState.InTransaction",
     "if (LinkState.InTransaction", "the progress line counts the command's two bytes"),
    ("progress-two-late", CONSOLE, "  Progress.sent = 0;\n  Progress.total = blockBytes;",
     "  Progress.sent = 2;\n  Progress.total = blockBytes;",
     "the progress line's count two bytes off"),
    ("erase-one-short", CONSOLE, "for (size_t left = static_cast<size_t>(width); left > 0;)",
     "for (size_t left = static_cast<size_t>(width) - 1; left > 0;)",
     "the progress line's erase one blank short"),
    ("no-padding", CONSOLE, "    line.append(static_cast<size_t>(Progress.shownWidth) - width, ' ');", "",
     "a shorter progress line leaves the end of the longer one"),
    ("no-erase-before-line", CONSOLE, "void WriteConsoleLine(TextView text) {\n  ProgressErase();",
     "void WriteConsoleLine(TextView text) {", "an operator line written over the progress line"),
    ("pacing-ignored", "platform/host/host_platform.cpp", "return host::Options.paced;", "return false;",
     "--paced not followed"),
    ("break-not-acted-on", "platform/host/host_platform.cpp",
     "if (host::BreakPending()) host::EndHost(0);  // ends", "// ends", "Ctrl-C not acted on at the next line"),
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
    ("char-time-9600", LINK, "Link.characterMicroseconds = kBitsPerCharacter * kMicrosecondsPerSecond / baud;",
     "Link.characterMicroseconds = kBitsPerCharacter * kMicrosecondsPerSecond / 9600;",
     "the character time always that of 9600 baud"),
    ("idle-after-receive", LINK, "      LinkState.ReceiveTimeoutTicks);\n  Link.idleLine = true;",
     "      LinkState.ReceiveTimeoutTicks);", "CTS not looked at for the block's first byte"),
    ("not-taken-no-look", LINK, "Link.queued = kQueueLimit;  // look at the queue before the next try", "",
     "after a byte not taken, the queue not looked at before the next try (equivalent on the "
     "stand-ins: the queue is empty then)"),
    ("not-taken-tick", LINK, "    Link.recheck = Link.characterMicroseconds;\n    return false;", "    return false;",
     "after a byte not taken, the next try only at the next tick"),
    ("tick-55ms", LINK, "return n * kTicksDivisor * kMicrosecondsPerSecond / kTimerInputHz;", "return n * 55000;",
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
    ("windows-inque-ignored", WINDOWS, "if (readable && status.cbInQue > 0) return DeviceStatus::Ok;", "",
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
    # The window under wine (--slow: the gui tier).
    ("window-cancel-before-block-once", "window/win32/window_main.cpp",
     "window::CancelRun(2);\n      break;", "window::CancelRun();\n      break;",
     "Cancel while the run waits for the answer lets the block go after it"),
    ("window-focus-trap", "window/win32/window_main.cpp",
     "      SendMessageW(Dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(Item(next)), TRUE);\n    }",
     "      (void)next;\n    }", "the focus not moved to Cancel before Send is disabled: Esc lost"),
    ("window-conversion-kept", MODEL, "  file_ = utf8Path;\n  conversion_ = Conversion::None;",
     "  file_ = utf8Path;", "a conversion taken for one file kept for the next"),
]

FAST = "LinuxRun|WindowsRun|Conformance|ConsoleOrder|Window"


def run(cmd):
    return subprocess.run(cmd, shell=True, capture_output=True, text=True)


def build():
    for tree in ("build/windows", "build/host"):
        if Path(tree).is_dir():
            r = run(f"cmake --build {tree} -j8")
            if r.returncode != 0:
                return r.stdout[-2000:] + r.stderr[-2000:]
    return None


def failed_tests(slow):
    args = f"-R '{FAST}'" if not slow else f"-R '{FAST}|e2e_linux|e2e_windows|linux_real|wine_console|gui_'"
    r = run(f"ctest --test-dir build/host -j8 {args} --timeout 120")
    names = []
    for line in r.stdout.splitlines():
        found = re.match(r"\s*\d+ - (\S+) .*\((Failed|Timeout|SEGFAULT|Subprocess aborted|Exception)\)$", line)
        if found:
            names.append(found.group(1).replace("Conformance/SerialLink.FollowsTheRule/", ""))
    return names


def main():
    slow = "--slow" in sys.argv
    wanted = [a for a in sys.argv[1:] if not a.startswith("--")]
    if not wanted:
        error = build()
        if error or failed_tests(slow):
            sys.exit(f"the tree without faults does not build or pass: {error or failed_tests(slow)}")
    for ident, path, old, new, fault in ROWS:
        if wanted and ident not in wanted:
            continue
        source = Path(path)
        text = source.read_text()
        if text.count(old) != 1:
            print(f"{ident}: the text to replace occurs {text.count(old)} times in {path}")
            continue
        try:
            source.write_text(text.replace(old, new))
            error = build()
            result = f"does not build\n{error}" if error else ", ".join(failed_tests(slow)) or "NOT CAUGHT"
        finally:
            source.write_text(text)
        line = text[: text.index(old)].count("\n") + 1
        print(f"{ident} ({path}:{line}, {fault}): {result}", flush=True)
    build()


if __name__ == "__main__":
    main()
