#!/usr/bin/env python3
"""tools/folder_cycles.py on small trees: it finds a cycle through two folders, at the top level
and inside one top-level folder, and one made by a call up through the caller's own header;
passes a tree that includes only downward and calls that make no cycle; and refuses an
allowance for an include that no longer exists."""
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
    ("the host link implements serial/serial.h: no cycle through it",
     {"platform/host/host_link.cpp": '#include "serial/serial.h"\n',
      "serial/serial.h": '#include "platform/platform.h"\n', "platform/platform.h": ""},
     [], 0, ["no cycle"]),
    ("the host link taking the UART's registers (serial/uart.h), not only the contract, is one",
     {"platform/host/host_link.cpp": '#include "serial/serial.h"\n#include "serial/uart.h"\n',
      "serial/uart.h": '#include "serial/serial.h"\n#include "platform/platform.h"\n',
      "serial/serial.h": '#include "platform/platform.h"\n', "platform/platform.h": ""},
     [], 1, ["platform -> serial: platform/host/host_link.cpp includes serial/uart.h"]),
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
     "inside, another implementation of the caller's folder, a platform's entry",
     {"platform/host/host_system.h": "namespace host::sys {\n\nint Write(int byte);\n\n"
                                     "}  // namespace host::sys\n\nnamespace host {\n\n"
                                     "int HostMain(int argc);\n\n}  // namespace host\n",
      "platform/host/link.cpp": '#include "platform/host/host_system.h"\n\nnamespace host {\n\n'
                                "int Send() {\n  return sys::Write(1);\n}\n\n}  // namespace host\n",
      "platform/host/linux/system.cpp": '#include "platform/host/host_system.h"\n\n'
                                        "namespace host::sys {\n\nint Write(int byte) {\n"
                                        "  return byte;\n}\n\n}  // namespace host::sys\n",
      "platform/host/linux/main.cpp": '#include "platform/host/host_system.h"\n\n'
                                      "int main() {\n  return host::HostMain(1);\n}\n",
      "platform/platform.h": "namespace platform {\n\nvoid Line(int text);\n\n"
                             "}  // namespace platform\n",
      "platform/dos/dos.cpp": '#include "platform/platform.h"\n\nnamespace platform {\n\n'
                              "void Line(int text) {\n}\n\nvoid Report() {\n  Line(2);\n}\n\n"
                              "}  // namespace platform\n",
      "testbed/pc/machine.cpp": '#include "platform/platform.h"\n\nnamespace platform {\n\n'
                                "void Line(int text) {\n}\n\n}  // namespace platform\n",
      "app/main.cpp": '#include "platform/host/host_system.h"\n\nnamespace host {\n\n'
                      "int HostMain(int argc) {\n  return argc;\n}\n\n}  // namespace host\n\n"
                      "namespace other {\n\nint Write(int byte) {\n  return byte;\n}\n\n"
                      "}  // namespace other\n"},
     [], 0, ["no cycle", "and 0 calls across folders"]),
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
