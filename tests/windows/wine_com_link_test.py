#!/usr/bin/env python3
"""wine_run.py's COM link: a run holds its COM number's lock until its link is gone, so a run
that takes the number next never has its own new link removed by the one before. Needs no
wine: the prefix is a folder with dosdevices/.

  wine_com_link_test.py     status 0 passed, 1 failed
"""

import fcntl
import pathlib
import sys
import tempfile

REPO = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "tools" / "windows"))
sys.path.insert(0, str(REPO / "tests" / "release"))
import wine_run  # noqa: E402
from shared import verdict  # noqa: E402


def main():
    failures = []
    with tempfile.TemporaryDirectory(prefix="tolvek-comlink-") as folder:
        prefix = pathlib.Path(folder)
        (prefix / "dosdevices").mkdir()
        lock_file = prefix / wine_run.PORT_LOCKS / f"com{wine_run.FIRST_PORT}"
        link = prefix / "dosdevices" / f"com{wine_run.FIRST_PORT}"
        # When the first run removes its link, the second, waiting for the number, takes it
        # as soon as the lock is free and makes its own link.
        real_unlink = pathlib.Path.unlink
        taken_while_held = []

        def unlink(path, missing_ok=False):
            if path == link and path.is_symlink() and path.resolve() == pathlib.Path("/dev/first"):
                with open(lock_file, "w") as other:
                    try:
                        fcntl.flock(other, fcntl.LOCK_EX | fcntl.LOCK_NB)
                        taken_while_held.append(False)
                        real_unlink(path, missing_ok)
                        path.symlink_to("/dev/second")  # the other run's link
                        return
                    except BlockingIOError:
                        taken_while_held.append(True)
            real_unlink(path, missing_ok)

        pathlib.Path.unlink = unlink
        try:
            with wine_run.com_link(prefix, "/dev/first") as name:
                if name != f"COM{wine_run.FIRST_PORT}" or not link.is_symlink():
                    failures.append(f"com_link gave {name}, link {link.is_symlink()}")
        finally:
            pathlib.Path.unlink = real_unlink
        if taken_while_held != [True]:
            failures.append("the COM number's lock was given back before its link was removed")
        if link.is_symlink():
            failures.append(f"a link is left: {link} -> {link.readlink()}")
        # Held, the number is skipped: a second run takes the next one.
        with wine_run.com_link(prefix, "/dev/a") as first, wine_run.com_link(prefix, "/dev/b") as second:
            if (first, second) != (f"COM{wine_run.FIRST_PORT}", f"COM{wine_run.FIRST_PORT + 1}"):
                failures.append(f"two runs at once got {first} and {second}")
    return verdict(failures, "the lock outlives the link; a held number is skipped")


if __name__ == "__main__":
    sys.exit(main())
