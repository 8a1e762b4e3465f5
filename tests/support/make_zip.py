#!/usr/bin/python3
"""Writes a zip for the self-update tests.

    make_zip.py OUT < ENTRIES

ENTRIES is a JSON list of {"name", "data" (text), "file" (path to read the
data from), "mode" (octal number, or absent: no Unix mode), "link" (true: a
symbolic link whose target is data), "stored" (true: not compressed)}, written
in that order. A name ending in "/" is a directory.
"""
import json
import stat
import sys
import zipfile


def main():
    entries = json.load(sys.stdin)
    with zipfile.ZipFile(sys.argv[1], "w") as z:
        for e in entries:
            info = zipfile.ZipInfo(e["name"], date_time=(2024, 1, 2, 3, 4, 5))
            info.compress_type = zipfile.ZIP_STORED if e.get("stored") else zipfile.ZIP_DEFLATED
            data = e.get("data", "").encode()
            if "file" in e:
                with open(e["file"], "rb") as f:
                    data = f.read()
            kind = 0
            if e.get("link"):
                kind = stat.S_IFLNK
            elif e["name"].endswith("/"):
                kind = stat.S_IFDIR
            elif "mode" in e:
                kind = stat.S_IFREG
            mode = e.get("mode", 0o777 if e.get("link") else 0)
            if kind or mode:
                info.create_system = 3
                info.external_attr = (kind | mode) << 16
            else:
                info.create_system = 0
                info.external_attr = 0
            z.writestr(info, data)


if __name__ == "__main__":
    main()
