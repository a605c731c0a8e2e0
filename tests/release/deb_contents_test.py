#!/usr/bin/env python3
"""What the Debian package of build/release/ holds, read from the file itself (no root
needed): the user's documents beside the programs (a README for users, the operator's Polish
manual in UTF-8, a copyright file, changelog.Debian.gz) and the manual pages, all dated the
release time.

  deb_contents_test.py --deb DEB --version VERSION --release N --epoch EPOCH_FILE
                       --readme README --manual MANUAL_SOURCE
"""

import argparse
import email.utils
import gzip
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import time

from shared import check_manual, check_news, verdict

DOC = pathlib.Path("usr/share/doc/tolvek")


def gzip_file(path, failures):
    """The text of a gzip file made as Debian wants it: no name, no time in its header."""
    data = path.read_bytes()
    if data[:2] != b"\x1f\x8b" or data[3] & 0x08 or data[4:8] != b"\0\0\0\0":
        failures.append(f"{path.name}: its gzip header holds a name or a time")
    return gzip.decompress(data).decode("utf-8")


def check_changelog(root, paths, epoch, failures):
    path = root / DOC / "changelog.Debian.gz"
    if not path.exists():
        failures.append("no changelog.Debian.gz")
        return
    text = gzip_file(path, failures)
    head = text.splitlines()[0] if text else ""
    if not re.match(rf"tolvek \({re.escape(paths.version)}-{paths.release}\) \S+; urgency=\w+$",
                    head):
        failures.append(f"changelog.Debian: first line {head!r}")
    trailer = re.search(r"^ -- (.+ <[^>]+>)  (.+)$", text, re.M)
    if not trailer:
        failures.append("changelog.Debian: no trailer line with the maintainer and the date")
    elif email.utils.parsedate_to_datetime(trailer.group(2)).timestamp() != epoch:
        failures.append(f"changelog.Debian is dated {trailer.group(2)}, not the release time")


def main():
    parser = argparse.ArgumentParser()
    for option in ("deb", "version", "release", "epoch", "readme", "manual", "news"):
        parser.add_argument("--" + option, required=True)
    paths = parser.parse_args()
    if shutil.which("dpkg-deb") is None:
        print("dpkg-deb is not installed (Debian package dpkg): not run")
        return 77
    epoch = int(pathlib.Path(paths.epoch).read_text())
    date = time.strftime("%Y-%m-%d", time.gmtime(epoch))
    failures = []
    with tempfile.TemporaryDirectory(prefix="tolvek-deb-contents-") as folder:
        root = pathlib.Path(folder)
        subprocess.run(["dpkg-deb", "-x", paths.deb, str(root)], check=True)
        docs = sorted(p.name for p in (root / DOC).iterdir())
        expected = ["README", "changelog.Debian.gz", "copyright", "czytaj.txt", "examples",
                    "nowosci.txt"]
        if docs != expected:
            failures.append(f"{DOC} holds {docs}, expected {expected}")
        readme = root / DOC / "README"
        if readme.exists() and readme.read_bytes() != pathlib.Path(paths.readme).read_bytes():
            failures.append(f"the README is not the users' README {paths.readme}")
        copyright_file = root / DOC / "copyright"
        if copyright_file.exists():
            text = copyright_file.read_text(encoding="utf-8")
            if not text.startswith("Format: ") or not all(
                    re.search(rf"^{field}: \S", text, re.M)
                    for field in ("Upstream-Name", "Files", "Copyright", "License")):
                failures.append("copyright is not in the machine-readable format")
        check_changelog(root, paths, epoch, failures)
        manual = root / DOC / "czytaj.txt"
        if manual.exists():
            data = manual.read_bytes()
            try:
                check_manual("czytaj.txt", data, data.decode("utf-8"), paths.manual,
                             paths.version, "linux", failures, crlf=False)
            except UnicodeDecodeError as error:
                failures.append(f"czytaj.txt is not UTF-8: {error}")
        news = root / DOC / "nowosci.txt"
        if news.exists():
            check_news("nowosci.txt", news.read_text(encoding="utf-8"), paths.news,
                       paths.version, failures)
        pages = sorted((root / "usr/share/man").glob("**/man1/*.1.gz"))
        names = [str(page.relative_to(root / "usr/share/man")) for page in pages]
        if "pl/man1/tolvek.1.gz" not in names or "man1/tolvek.1.gz" not in names:
            failures.append(f"the manual pages are {names}: tolvek's in English and in Polish "
                            "expected")
        for page in pages:
            text = gzip_file(page, failures)
            title = re.search(r'^\.TH \S+ 1 "([^"]*)"', text, re.M)
            if not title or title.group(1) != date:
                failures.append(f"{page.name}: dated {title.group(1) if title else None!r}, "
                                f"expected the release date {date}")
    return verdict(failures, f"{paths.deb} holds the users' documents, dated {date}")


if __name__ == "__main__":
    sys.exit(main())
