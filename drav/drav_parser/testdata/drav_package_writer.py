"""Writes "drav" package containers with Python's cbor2 for the container
parser's tests and fuzz seeds. Reads a JSON description on standard input
and prints the package's bytes in hexadecimal on one line.

The description (every member optional):
  magic        hexadecimal bytes written in place of the 6 leading bytes
               (the array header of 7 and the byte string "drav")
  type         the package type (default 0)
  name         text (default "bundle")
  versions     list of texts written as the versions array (default
               ["1.0.0.1", "1.0.0.0"]); any length
  dictionary   hexadecimal (default empty)
  extensions   list of {"type": n, "compressed": n, "data": hexadecimal,
               "elements": n (default 3)}
  ext_count    the count written in the extensions' array header
  payload      list of {"compressed": n, "data": hexadecimal,
               "elements": n (default 2)}
  payload_count  the count written in the payload's array header
  truncate     keep only this many bytes of the result

In place of the type, the name, a version, the dictionary, a count, an
extension's type or flag, or a payload item's flag, {"raw": hexadecimal} writes those
bytes as they are (a header of another type, a length the data does not
have).

Item data is written as given: a compressed item's data is a brotli stream
made by the caller. An item whose "elements" differ from the format's gets
filler unsigned integers (or loses its last members).
"""

import json
import sys

import cbor2

# The writers share one CBOR header writer; this folder is on the path when a
# writer runs as a script.
from diff_package_writer import head


def value(given, encode):
    """`given` written by `encode`, or as raw bytes when it says so."""
    if isinstance(given, dict):
        return bytes.fromhex(given["raw"])
    return encode(given)


def item(members, elements):
    out = head(4, elements)
    for index in range(elements):
        out += members[index] if index < len(members) else cbor2.dumps(0)
    return out


def main():
    d = json.load(sys.stdin)
    out = b""
    if "magic" in d:
        out += bytes.fromhex(d["magic"])
    else:
        out += head(4, 7) + cbor2.dumps(b"drav")
    out += value(d.get("type", 0), cbor2.dumps)
    out += value(d.get("name", "bundle"), lambda text: cbor2.dumps(text.encode()))
    versions = d.get("versions", ["1.0.0.1", "1.0.0.0"])
    out += head(4, len(versions))
    for version in versions:
        out += value(version, lambda text: cbor2.dumps(text.encode()))
    out += value(d.get("dictionary", ""), lambda hex_text: cbor2.dumps(bytes.fromhex(hex_text)))

    extensions = d.get("extensions", [])
    out += value(d.get("ext_count", len(extensions)), lambda count: head(4, count))
    for ext in extensions:
        members = [
            value(ext.get("type", 0), cbor2.dumps),
            value(ext.get("compressed", 0), cbor2.dumps),
            cbor2.dumps(bytes.fromhex(ext.get("data", ""))),
        ]
        out += item(members, ext.get("elements", 3))

    payload = d.get("payload", [])
    out += value(d.get("payload_count", len(payload)), lambda count: head(4, count))
    for entry in payload:
        members = [
            value(entry.get("compressed", 0), cbor2.dumps),
            cbor2.dumps(bytes.fromhex(entry.get("data", ""))),
        ]
        out += item(members, entry.get("elements", 2))

    if "truncate" in d:
        out = out[: d["truncate"]]
    sys.stdout.write(out.hex() + "\n")


if __name__ == "__main__":
    main()
