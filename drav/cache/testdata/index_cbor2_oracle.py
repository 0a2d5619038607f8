"""Python's cbor2 (Debian python3-cbor2) as the oracle of the index files.

The index files are CBOR sequences whose map and array headers count records
and pairs, not the items that follow, so they cannot be decoded as one CBOR
value: the few headers are split off here by hand and every other item is
decoded (or encoded) by cbor2, one at a time.

  read-cache FILE     prints the version text, then one line per record,
                      each a Python literal: (key, [size, used_times,
                      last_use_time, flag, max_age, create_time], path)
  read-bundle FILE    prints one line per record, a Python literal: [key,
                      name, version, url, file1, url1, file2, url2, ...]
  write-cache FILE    reads lines as read-cache prints them from standard
                      input and writes them as the cache index file
  write-bundle FILE   the same for the bundle index
"""

import ast
import io
import os
import struct
import sys

import cbor2


def head(major, value):
    """The shortest header of `major` with argument `value`."""
    if value < 24:
        return bytes([major << 5 | value])
    for info, fmt in ((24, ">B"), (25, ">H"), (26, ">I"), (27, ">Q")):
        if value < 1 << (8 * struct.calcsize(fmt)):
            return bytes([major << 5 | info]) + struct.pack(fmt, value)
    raise ValueError(value)


def read_head(stream, major):
    first = stream.read(1)[0]
    if first >> 5 != major:
        raise ValueError("major type %d, not %d" % (first >> 5, major))
    info = first & 31
    if info < 24:
        return info
    size = {24: 1, 25: 2, 26: 4, 27: 8}[info]
    return int.from_bytes(stream.read(size), "big")


def decode(stream, kind):
    value = cbor2.CBORDecoder(stream).decode()
    if not isinstance(value, kind) or isinstance(value, bool):
        raise ValueError("%r is not %s" % (value, kind.__name__))
    return value


def read_cache(path):
    with open(path, "rb") as f:
        data = f.read()
    stream = io.BytesIO(data)
    print(repr(decode(stream, str)))
    for _ in range(read_head(stream, 5)):
        key = decode(stream, str)
        fields = decode(stream, list)
        if len(fields) != 6 or not all(isinstance(v, int) for v in fields):
            raise ValueError(fields)
        print(repr((key, fields, decode(stream, str))))
    if stream.tell() != len(data):
        raise ValueError("trailing bytes")


def read_bundle(path):
    with open(path, "rb") as f:
        data = f.read()
    stream = io.BytesIO(data)
    for _ in range(read_head(stream, 5)):
        texts = [decode(stream, str) for _ in range(4)]
        pairs = read_head(stream, 4)
        texts += [decode(stream, str) for _ in range(2 * pairs)]
        print(repr(texts))
    if stream.tell() != len(data):
        raise ValueError("trailing bytes")


def input_literals():
    return [ast.literal_eval(line) for line in sys.stdin.read().splitlines() if line.strip()]


def write_cache(path):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    values = input_literals()
    out = cbor2.dumps(values[0]) + head(5, len(values) - 1)
    for key, fields, path_text in values[1:]:
        out += cbor2.dumps(key) + cbor2.dumps(fields) + cbor2.dumps(path_text)
    with open(path, "wb") as f:
        f.write(out)


def write_bundle(path):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    values = input_literals()
    out = head(5, len(values))
    for texts in values:
        out += b"".join(cbor2.dumps(t) for t in texts[:4])
        out += head(4, (len(texts) - 4) // 2)
        out += b"".join(cbor2.dumps(t) for t in texts[4:])
    with open(path, "wb") as f:
        f.write(out)


COMMANDS = {"read-cache": read_cache, "read-bundle": read_bundle,
            "write-cache": write_cache, "write-bundle": write_bundle}

if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in COMMANDS:
        sys.exit(__doc__)
    COMMANDS[sys.argv[1]](sys.argv[2])
