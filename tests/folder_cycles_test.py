#!/usr/bin/env python3
"""tools/folder_cycles.py on small trees: it finds a cycle through two folders, at the top level
and inside one top-level folder, one made by a platform including the layer above (the link's
contract) and one made by a call up through the caller's own header (a platform's entry into
the program); passes a tree that includes only downward and calls that make no cycle (a call
through a table handed down among them); and refuses an allowance for an include that no
longer exists."""
import contextlib
import io
import pathlib
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tools"))
import folder_cycles  # noqa: E402

# Each case: the files of the tree (path: text), the arguments before the root, the exit status
# and texts the report must hold.
CASES = [
    ("downward only, a generated header and a same-folder include",
     {"run/run.cpp": '#include "serial/serial.h"\n#include "run/run.h"\n',
      "run/run.h": '#include "text/text.h"\n',
      "serial/serial.h": '#include "text/text.h"\n#include "version.h"\n',
      "text/text.cpp": '#include "text.h"\n', "text/text.h": ""},
     [], 0, ["no cycle"]),
    ("two top-level folders through a header each",
     {"cashreg/model.h": '#include "testbed/pc/peer.h"\n', "testbed/pc/peer.h": "",
      "testbed/pc/main.cpp": '  #  include "cashreg/model.h"\n'},
     [], 1, ["among top-level folders: cashreg, testbed",
             "cashreg -> testbed: cashreg/model.h includes testbed/pc/peer.h",
             "testbed -> cashreg: testbed/pc/main.cpp includes cashreg/model.h"]),
    ("three folders round, found from the including file's own folder",
     {"a/x.S": '#include "../b/y.h"\n', "b/y.h": '#include "c/z.h"\n',
      "c/z.h": '#include "a/w.h"\n', "a/w.h": ""},
     [], 1, ["among top-level folders: a, b, c", "c -> a: c/z.h includes a/w.h"]),
    ("inside one top-level folder",
     {"platform/host/main.cpp": '#include "platform/platform.h"\n',
      "platform/platform.h": '#include "platform/host/host.h"\n', "platform/host/host.h": ""},
     [], 1, ["among full-level folders: platform, platform/host"]),
    # No folder is exempt: the host link lives with the link's contract (serial/host/), over the
    # OS interface below it; a platform file that includes the contract is a cycle.
    ("the host link in serial/host/ over the OS interface: no cycle",
     {"serial/host/host_link.cpp": '#include "serial/serial.h"\n'
                                   '#include "platform/host/host_system.h"\n',
      "serial/serial.h": '#include "platform/platform.h"\n', "platform/platform.h": "",
      "platform/host/host_system.h": "",
      "platform/host/host_platform.cpp": '#include "platform/platform.h"\n'},
     [], 0, ["no cycle"]),
    ("the host link in platform/host/, including the contract above it, is one",
     {"platform/host/host_link.cpp": '#include "serial/serial.h"\n',
      "serial/serial.h": '#include "platform/platform.h"\n', "platform/platform.h": ""},
     [], 1, ["among top-level folders: platform, serial",
             "platform -> serial: platform/host/host_link.cpp includes serial/serial.h"]),
    ("an include of the contract added to the host platform is one",
     {"serial/host/host_link.cpp": '#include "serial/serial.h"\n',
      "platform/host/host_platform.cpp": '#include "platform/platform.h"\n'
                                         '#include "serial/serial.h"\n',
      "serial/serial.h": '#include "platform/platform.h"\n', "platform/platform.h": ""},
     [], 1, ["platform -> serial: platform/host/host_platform.cpp includes serial/serial.h"]),
    ("any other include of the layers above from platform/ is one",
     {"platform/host/host_main.cpp": '#include "run/run.h"\n',
      "platform/host/host_link.cpp": '#include "serial/serial.h"\n',
      "platform/dos/dos.cpp": '#include "serial/serial.h"\n',
      "run/run.h": '#include "platform/platform.h"\n',
      "serial/serial.h": '#include "platform/platform.h"\n', "platform/platform.h": ""},
     [], 1, ["platform -> run: platform/host/host_main.cpp includes run/run.h",
             "platform -> serial: platform/dos/dos.cpp includes serial/serial.h"]),
    # Calls: a folder calls through a declaration of its own what a folder that includes it
    # defines.
    ("a call up through the caller's own header",
     {"platform/host/host.h": "namespace host {\n\nint CheckFile(int name);\n\n}  // namespace host\n",
      "platform/host/main.cpp": '#include "platform/host/host.h"\n\nnamespace host {\n\n'
                                "int Main() {\n  return CheckFile(1);\n}\n\n}  // namespace host\n",
      "check/check.cpp": '#include "platform/host/host.h"\n\nnamespace host {\n\n'
                         "int CheckFile(int name) {\n  return name;\n}\n\n}  // namespace host\n"},
     [], 1, ["among top-level folders: check, platform",
             "platform -> check: platform/host/main.cpp calls CheckFile() of check/check.cpp",
             "check -> platform: check/check.cpp includes platform/host/host.h"]),
    ("calls that are no cycle: another namespace's name, an interface's OS half in a folder "
     "inside, another implementation of the caller's folder, a call through a table the "
     "layer above hands down, main() calling down",
     {"platform/host/host_system.h": "namespace host::sys {\n\nint Write(int byte);\n"
                                     "struct Handlers {\n  void (*pressed)();\n};\n"
                                     "void Install(const Handlers& handlers);\n\n"
                                     "}  // namespace host::sys\n",
      "platform/host/link.cpp": '#include "platform/host/host_system.h"\n\nnamespace host {\n\n'
                                "int Send() {\n  return sys::Write(1);\n}\n\n}  // namespace host\n",
      "platform/host/linux/system.cpp": '#include "platform/host/host_system.h"\n\n'
                                        "namespace host::sys {\n\nint Write(int byte) {\n"
                                        "  return byte;\n}\n\n}  // namespace host::sys\n",
      "platform/host/linux/console.cpp": '#include "platform/host/host_system.h"\n\n'
                                         "namespace host::sys {\n\nconst Handlers* H;\n\n"
                                         "void Install(const Handlers& handlers) {\n"
                                         "  H = &handlers;\n}\n\nvoid OnSignal(int) {\n"
                                         "  H->pressed();\n}\n\n}  // namespace host::sys\n",
      "platform/platform.h": "namespace platform {\n\nvoid Line(int text);\n\n"
                             "}  // namespace platform\n",
      "platform/dos/dos.cpp": '#include "platform/platform.h"\n\nnamespace platform {\n\n'
                              "void Line(int text) {\n}\n\nvoid Report() {\n  Line(2);\n}\n\n"
                              "}  // namespace platform\n",
      "testbed/pc/machine.cpp": '#include "platform/platform.h"\n\nnamespace platform {\n\n'
                                "void Line(int text) {\n}\n\n}  // namespace platform\n",
      "app/main.cpp": '#include "platform/host/host_system.h"\n\nnamespace host {\n\n'
                      "void pressed() {\n}\n\nconst sys::Handlers kHandlers = {pressed};\n\n"
                      "int HostMain(int argc) {\n  sys::Install(kHandlers);\n"
                      "  return sys::Write(argc);\n}\n\n}  // namespace host\n\n"
                      "namespace other {\n\nint Write(int byte) {\n  return byte;\n}\n\n"
                      "}  // namespace other\n\nint main() {\n  return host::HostMain(1);\n}\n"},
     [], 0, ["no cycle", "and 0 calls across folders"]),
    # The entries the platforms once called upward through their own headers.
    ("the OS layer calling the program's entry through its own header is one",
     {"platform/host/host_system.h": "namespace host {\n\nint HostMain(int argc);\n\n"
                                     "}  // namespace host\n",
      "platform/host/linux/main.cpp": '#include "platform/host/host_system.h"\n\n'
                                      "int main() {\n  return host::HostMain(1);\n}\n",
      "app/host_main.cpp": '#include "platform/host/host_system.h"\n\nnamespace host {\n\n'
                           "int HostMain(int argc) {\n  return argc;\n}\n\n"
                           "}  // namespace host\n"},
     [], 1, ["platform -> app: platform/host/linux/main.cpp calls HostMain() of "
             "app/host_main.cpp"]),
    ("a platform entering the program through a declaration in platform.h is one",
     {"platform/platform.h": "uint8_t RunProgram();\nvoid EndProgram(uint8_t status);\n",
      "platform/dos/dos.cpp": '#include "platform/platform.h"\n\n'
                              "void DosMain() {\n  EndProgram(RunProgram());\n}\n",
      "run/run_sequence.cpp": '#include "platform/platform.h"\n\n'
                              "uint8_t RunProgram() {\n  return 0;\n}\n"},
     [], 1, ["platform -> run: platform/dos/dos.cpp calls RunProgram() of "
             "run/run_sequence.cpp"]),
    ("an allowed include breaks the cycle",
     {"a/x.h": '#include "b/y.h"\n', "b/y.h": '#include "a/z.h"\n', "a/z.h": ""},
     ["--allow", "b/y.h:a/z.h"], 0, ["no cycle"]),
    ("an allowance for an include that is gone",
     {"a/x.h": '#include "b/y.h"\n', "b/y.h": ""},
     ["--allow", "b/y.h:a/z.h"], 1, ["--allow b/y.h:a/z.h: there is no such include"]),
]


class FolderCyclesTest(unittest.TestCase):
    def test_cases(self):
        for name, files, arguments, status, texts in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                for path, text in files.items():
                    (pathlib.Path(root) / path).parent.mkdir(parents=True, exist_ok=True)
                    (pathlib.Path(root) / path).write_text(text)
                report = io.StringIO()
                with contextlib.redirect_stdout(report):
                    got = folder_cycles.main(["folder_cycles.py", *arguments, root])
                self.assertEqual(got, status, report.getvalue())
                for text in texts:
                    self.assertIn(text, report.getvalue())


if __name__ == "__main__":
    unittest.main()
