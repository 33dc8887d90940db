#!/usr/bin/env python3
"""Writes the release zip reproducibly: the same input files give the same zip bytes.

package_zip.py OUTPUT.zip NAME=FILE...

Each NAME is the path inside the zip (forward slashes). A SHA-256 list of every file,
"SHA256SUMS.txt", is added. Entries are sorted by name, every timestamp is 1980-01-01 00:00,
permissions are fixed (0644, 0755 for .exe), the zip is written as from MS-DOS without extra
fields, and every entry is deflated at level 9. Text files get CRLF line ends."""
import hashlib
import os
import sys
import zipfile

SUMS = "SHA256SUMS.txt"
EPOCH = (1980, 1, 1, 0, 0, 0)


def entry(name):
    info = zipfile.ZipInfo(name, date_time=EPOCH)
    info.compress_type = zipfile.ZIP_DEFLATED
    info.create_system = 0  # MS-DOS: no Unix owner or time fields
    mode = 0o755 if name.lower().endswith(".exe") else 0o644
    info.external_attr = (0o100000 | mode) << 16
    return info


def main(argv):
    if len(argv) < 3:
        sys.exit("usage: package_zip.py OUTPUT.zip NAME=FILE...")
    output = argv[1]
    files = {}
    for argument in argv[2:]:
        name, sep, path = argument.partition("=")
        if not sep or not name or name.startswith("/") or ".." in name.split("/") or name == SUMS:
            sys.exit(f"package_zip.py: bad entry {argument!r}")
        if name in files:
            sys.exit(f"package_zip.py: {name} given twice")
        try:
            with open(path, "rb") as f:
                data = f.read()
        except OSError as e:
            sys.exit(f"package_zip.py: cannot read {path}: {e.strerror}")
        # Texts for Windows readers get Windows line ends.
        if name.lower().endswith(".txt"):
            data = data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
        files[name] = data
    lines = "".join(f"{hashlib.sha256(files[n]).hexdigest()}  {n}\r\n" for n in sorted(files))
    files[SUMS] = lines.encode("ascii")

    temporary = output + ".tmp"
    with zipfile.ZipFile(temporary, "w") as z:
        for name in sorted(files):
            z.writestr(entry(name), files[name], compress_type=zipfile.ZIP_DEFLATED, compresslevel=9)
    os.replace(temporary, output)


if __name__ == "__main__":
    main(sys.argv)
