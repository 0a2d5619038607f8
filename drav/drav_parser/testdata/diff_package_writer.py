"""Writes diff package payloads with Python's cbor2 for the diff package
parser's tests. Reads a JSON description on standard input and prints the
payload's bytes in hexadecimal on one line.

The description:
  count     the item count written in the payload's array header (default:
            the number of items)
  items     list of items, each an object:
      {"raw": hexadecimal}                the item's content as given
      {"kind": k, "url": text, "base": text,
       "headers": [[name, value], ...] or null (no headers),
       "body": hexadecimal}               kinds 0 and 2 (and any other)
      {"kind": 1, "url", "base", "headers",
       "new_size": n, "patch": hexadecimal}
      "elements" (3 or 5) writes an item array of that many elements.

A kind 1 response holds the header map, then a byte-string header whose
length is the patched size with no content, then a byte-string header and
the patch bytes, which run to the end of the item.
"""

import json
import sys

import cbor2


def head(major, argument):
    """A definite-length header in its shortest form."""
    if argument < 24:
        return bytes([(major << 5) | argument])
    for info, size in ((24, 1), (25, 2), (26, 4), (27, 8)):
        if argument < (1 << (8 * size)):
            return bytes([(major << 5) | info]) + argument.to_bytes(size, "big")
    raise ValueError(argument)


def header_map(pairs):
    # A dict keeps the order given; names and values are byte strings.
    return cbor2.dumps({name.encode(): value.encode() for name, value in pairs})


def item_bytes(item):
    if "raw" in item:
        return bytes.fromhex(item["raw"])
    kind = item["kind"]
    elements = item.get("elements", 4)
    out = head(4, elements)
    out += cbor2.dumps(item.get("url", "").encode())
    out += cbor2.dumps(kind)
    out += cbor2.dumps(item.get("base", "").encode())
    if elements == 3:
        return out
    headers = item.get("headers")
    if kind == 1:
        patch = bytes.fromhex(item.get("patch", ""))
        if headers is None:
            out += head(4, 0)
        else:
            out += head(4, 3) + cbor2.dumps(header_map(headers))
        out += head(2, item["new_size"]) + head(2, len(patch)) + patch
    else:
        body = bytes.fromhex(item.get("body", ""))
        if headers is None:
            out += head(4, 0) + cbor2.dumps(body)
        else:
            out += cbor2.dumps([header_map(headers), body])
    if elements == 5:
        out += cbor2.dumps(0)
    return out


def main():
    description = json.load(sys.stdin)
    items = [item_bytes(item) for item in description["items"]]
    out = head(4, description.get("count", len(items)))
    for item in items:
        out += cbor2.dumps(item)
    sys.stdout.write(out.hex() + "\n")


if __name__ == "__main__":
    main()
