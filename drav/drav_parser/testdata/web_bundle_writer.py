"""Writes web bundles (version b1) with Python's cbor2 for the web bundle
parser's tests. Reads a JSON description on standard input and prints the
bundle's bytes in hexadecimal on one line.

The description (every member optional):
  magic, version      hexadecimal bytes written in place of the 10 magic
                      bytes or the 5 version bytes
  primary_url         text (default "https://app.test/")
  sections            list of sections in bundle order, each an object:
      {"name": "index"}       the index of the responses; "index_order"
                              (list of response positions) orders its
                              entries, "value_extra" adds that many items to
                              every index value
      {"name": "responses"}   the responses, in the order of "responses"
      {"name": "manifest", "url": text}
      {"name": "critical", "names": [texts]}
      {"name": other, "value": any JSON}   written as given
  responses           list of {"url", "headers": [[name, value], ...],
                      "body": hexadecimal}; a header name may be ":status"
  sections_count_delta  added to the number of items of the sections array
  no_length           leave out the trailing length

Offsets in the index count from the first byte of the responses section, as
the format has them.
"""

import json
import sys

import cbor2


def encode_array_header(count):
    # cbor2 writes whole values only: encode an array of `count` small
    # integers and cut them off.
    whole = cbor2.dumps([0] * count)
    return whole[: len(whole) - count]


def encode_response(response):
    headers = {}
    for name, value in response.get("headers", []):
        headers[name.encode("utf-8")] = value.encode("utf-8")
    body = bytes.fromhex(response.get("body", ""))
    return cbor2.dumps([cbor2.dumps(headers), body])


def main():
    description = json.load(sys.stdin)
    responses = description.get("responses", [])
    encoded = [encode_response(r) for r in responses]

    # The responses section: an array header, then the responses back to
    # back; each response's offset is where it begins in the section.
    array_header = encode_array_header(len(encoded))
    offsets = []
    position = len(array_header)
    for item in encoded:
        offsets.append(position)
        position += len(item)
    responses_section = array_header + b"".join(encoded)

    names = []
    section_bytes = []
    for section in description.get("sections", []):
        name = section["name"]
        if name == "index":
            order = section.get("index_order", list(range(len(encoded))))
            index = {}
            for i in order:
                value = [b"", offsets[i], len(encoded[i])]
                value += [0] * section.get("value_extra", 0)
                index[responses[i]["url"]] = value
            data = cbor2.dumps(index)
        elif name == "responses":
            data = responses_section
        elif name == "manifest":
            data = cbor2.dumps(section["url"])
        elif name == "critical":
            data = cbor2.dumps(section.get("names", []))
        else:
            data = cbor2.dumps(section.get("value", []))
        names.append(name)
        section_bytes.append(data)

    lengths = []
    for name, data in zip(names, section_bytes):
        lengths += [name, len(data)]

    magic = bytes.fromhex(description.get("magic", "8648f09f8c90f09f93a6"))
    version = bytes.fromhex(description.get("version", "4462310000"))
    count = len(section_bytes) + description.get("sections_count_delta", 0)
    sections_header = encode_array_header(count)

    bundle = (
        magic
        + version
        + cbor2.dumps(description.get("primary_url", "https://app.test/"))
        + cbor2.dumps(cbor2.dumps(lengths))
        + sections_header
        + b"".join(section_bytes)
    )
    if not description.get("no_length", False):
        bundle += cbor2.dumps((len(bundle) + 9).to_bytes(8, "big"))
    sys.stdout.write(bundle.hex() + "\n")


if __name__ == "__main__":
    main()
