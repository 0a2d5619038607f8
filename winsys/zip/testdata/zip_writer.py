"""Writes a zip archive with names exactly as given, for the tests of the
zip extractor and the zip package parser (the zip tool cleans names; this
writer does not).

Usage: zip_writer.py ARCHIVE < entries

Each line of the input is one entry, "NAME<tab>MODE<tab>DATA": MODE is the
Unix mode in octal (100644 a file, 040755 a folder, 120777 a link), DATA the
entry's bytes in hexadecimal. A NAME that starts with "@" is stored (without
the "@"); the others are deflated.
"""

import sys
import zipfile


def main():
    with zipfile.ZipFile(sys.argv[1], "w") as archive:
        for line in sys.stdin.read().splitlines():
            name, mode, data = line.split("\t")
            method = zipfile.ZIP_DEFLATED
            if name.startswith("@"):
                name, method = name[1:], zipfile.ZIP_STORED
            info = zipfile.ZipInfo(name)
            info.create_system = 3  # Unix: the mode is in the upper 16 bits.
            info.external_attr = int(mode, 8) << 16
            info.compress_type = method
            archive.writestr(info, bytes.fromhex(data))


if __name__ == "__main__":
    main()
