#!/usr/bin/env python3
"""A wine prefix made and removed by tools/windows/wine_run.py leaves nothing behind: neither
the prefix nor its wineserver's folder (server-DEV-INODE under /tmp/wine-XXXXXX), and the
folders of other runs stay as they are, also the folder of a prefix that took the removed
prefix's inode (the folder's name) at once.

  wine_cleanup_test.py     status 0 passed, 1 failed, 77 no wine here
"""

import os
import pathlib
import shutil
import sys
import tempfile

REPO = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "tools" / "windows"))
import wine_run  # noqa: E402


def server_folders(name):
    """Every folder of that name where wine keeps its servers' sockets."""
    roots = {pathlib.Path(tempfile.gettempdir()), pathlib.Path("/tmp")}
    return [folder for root in roots
            for folder in [*root.glob(f"wine-*/{name}"), root / f".wine-{os.getuid()}" / name]
            if folder.exists()]


def inode_reuse_failures():
    """A prefix made by another run right after this one's is removed may get the removed
    prefix's inode, and so the same server folder name: removing this run's server folder
    must not remove that one. The second prefix is made at the moment the first goes."""
    failures = []
    root = pathlib.Path(tempfile.mkdtemp(prefix="tolvek-wine-reuse-"))
    try:
        prefix = root / (wine_run.PREFIX_NAME + "first")
        (prefix / "dosdevices").mkdir(parents=True)
        info = os.stat(prefix)
        server = root / "wine-reuse" / f"server-{info.st_dev:x}-{info.st_ino:x}"
        server.mkdir(parents=True)
        real_rmtree = shutil.rmtree

        def rmtree(path, *args, **kwargs):
            real_rmtree(path, *args, **kwargs)
            if pathlib.Path(path) == prefix:
                # The next run's session, under the name the freed inode gives it.
                server.mkdir(parents=True, exist_ok=True)
                (server / "socket").write_text("")

        # No wineserver for this made-up prefix: asked to end it, one would make its folder.
        real_run = wine_run.subprocess.run
        wine_run.shutil.rmtree = rmtree
        wine_run.subprocess.run = lambda *args, **kwargs: None
        try:
            wine_run.remove_prefix(prefix, temp_roots=[str(root)])
        finally:
            wine_run.shutil.rmtree = real_rmtree
            wine_run.subprocess.run = real_run
        if not (server / "socket").exists():
            failures.append("the server folder of a prefix made after this one's removal "
                            "(same inode, same name) was removed")
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return failures


def main():
    if not wine_run.wine_available():
        print("wine is not installed (Debian packages wine and wine64): not run")
        return 77
    failures = inode_reuse_failures()
    # Another run's server folder, as wine makes them: it must stay.
    other = pathlib.Path(tempfile.mkdtemp(prefix="wine-", dir="/tmp")) / "server-1-2"
    other.mkdir()
    (other / "lock").write_text("")
    try:
        prefix = wine_run.make_prefix()
        info = os.stat(prefix)
        name = f"server-{info.st_dev:x}-{info.st_ino:x}"
        made = server_folders(name)
        if not made:
            failures.append(f"no folder {name} found while the session runs: wine keeps its "
                            "server elsewhere, and this test sees nothing")
        wine_run.remove_prefix(prefix)
        if prefix.exists():
            failures.append(f"the prefix {prefix} is left")
        left = server_folders(name)
        if left:
            failures.append("left after removal: " + " ".join(map(str, left)))
        for folder in made:
            if folder.parent.name.startswith("wine-") and folder.parent.exists():
                failures.append(f"left after removal: {folder.parent}")
        if not (other / "lock").exists():
            failures.append(f"another run's folder {other} was removed")
    finally:
        shutil.rmtree(other.parent, ignore_errors=True)
    for failure in failures:
        print("- " + failure)
    print("FAILED" if failures else "passed: the prefix and its server's folder are gone")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
