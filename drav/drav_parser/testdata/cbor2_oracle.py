"""Python's cbor2 (Debian python3-cbor2) as the oracle of the CBOR tests.

  events      reads a CBOR sequence from standard input with cbor2 and prints
              its items in the walker's text form (cbor_walker_for_testing.h),
              one per line, then "reencoded same" when cbor2.dumps of the
              decoded items gives back the input bytes ("reencoded differs"
              otherwise).
  describe    reads lines of hexadecimal bytes from standard input, decodes
              one CBOR item from each and prints "<bytes decoded> <bytes
              given> <items>": the item's items in the walker's text form,
              joined by blanks, or "-" when it holds a value of a kind the
              reader does not take (cbor2 decodes those too).
  generate SEED COUNT
              prints the hexadecimal bytes of COUNT values made by
              cbor2.dumps (unsigned integers, byte and text strings, arrays
              and maps, chosen by SEED) on the first line, then their items
              in the walker's text form, one per line.
"""

import io
import random
import sys

import cbor2


def describe_bytes(data):
    return "h'" + data.hex() + "'"


def describe_text(text):
    out = '"'
    for byte in text.encode("utf-8"):
        if 0x20 <= byte < 0x7F and byte not in (0x22, 0x5C):
            out += chr(byte)
        else:
            out += "\\x%02x" % byte
    return out + '"'


def events(value, out):
    if isinstance(value, bool) or value is None:
        raise ValueError("not an item the reader takes: %r" % (value,))
    if isinstance(value, int):
        if value < 0:
            raise ValueError("negative integer %d" % value)
        out.append(str(value))
    elif isinstance(value, bytes):
        out.append(describe_bytes(value))
    elif isinstance(value, str):
        out.append(describe_text(value))
    elif isinstance(value, (list, tuple)):
        out.append("A%d" % len(value))
        for element in value:
            events(element, out)
    elif isinstance(value, dict):
        out.append("M%d" % len(value))
        for key, element in value.items():
            events(key, out)
            events(element, out)
    else:
        raise ValueError("not an item the reader takes: %r" % (value,))


def decode_sequence(data):
    stream = io.BytesIO(data)
    decoder = cbor2.CBORDecoder(stream)
    values = []
    while stream.tell() < len(data):
        values.append(decoder.decode())
    return values


def command_events():
    data = sys.stdin.buffer.read()
    values = decode_sequence(data)
    out = []
    for value in values:
        events(value, out)
    for line in out:
        print(line)
    reencoded = b"".join(cbor2.dumps(value) for value in values)
    print("reencoded " + ("same" if reencoded == data else "differs"))


def command_describe():
    for line in sys.stdin:
        data = bytes.fromhex(line.strip())
        stream = io.BytesIO(data)
        value = cbor2.CBORDecoder(stream).decode()
        out = []
        try:
            events(value, out)
            text = " ".join(out)
        except ValueError:
            text = "-"
        print("%d %d %s" % (stream.tell(), len(data), text))


BOUNDARIES = [0, 1, 23, 24, 25, 0xFF, 0x100, 0xFFFF, 0x10000, 0xFFFFFFFF, 0x100000000,
              2**64 - 1]
LENGTHS = [0, 1, 23, 24, 255, 256, 300, 65535, 65536]


def make_value(rng, depth, budget):
    """One value; containers only while `budget` (a one-element list counting
    the values still to make) lasts, so that a sequence stays small."""
    budget[0] -= 1
    kind = rng.randrange(7 if depth < 3 and budget[0] > 0 else 4)
    if kind == 0:
        if rng.randrange(2):
            return rng.choice(BOUNDARIES)
        return rng.randrange(2**rng.choice([5, 8, 16, 32, 64]))
    if kind == 1:
        length = rng.choice(LENGTHS) if rng.randrange(16) == 0 else rng.randrange(40)
        return bytes(rng.randrange(256) for _ in range(length))
    if kind == 2 or kind == 3:
        alphabet = "abcXYZ \"\\\u00fc\u6c34\U00010151\n"
        return "".join(rng.choice(alphabet) for _ in range(rng.randrange(30)))
    if kind == 4 or kind == 5:
        return [make_value(rng, depth + 1, budget) for _ in range(rng.choice([0, 1, 2, 5, 24]))]
    result = {}
    for _ in range(rng.choice([0, 1, 3, 25])):
        key = rng.randrange(1000) if rng.randrange(2) else "k%d" % rng.randrange(1000)
        result[key] = make_value(rng, depth + 1, budget)
    return result


def command_generate(seed, count):
    rng = random.Random(seed)
    budget = [count * 4]
    values = [make_value(rng, 0, budget) for _ in range(count)]
    data = b"".join(cbor2.dumps(value) for value in values)
    print(data.hex())
    out = []
    for value in values:
        events(value, out)
    for line in out:
        print(line)


def main():
    command = sys.argv[1] if len(sys.argv) > 1 else ""
    if command == "events":
        command_events()
    elif command == "describe":
        command_describe()
    elif command == "generate" and len(sys.argv) == 4:
        command_generate(int(sys.argv[2]), int(sys.argv[3]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
