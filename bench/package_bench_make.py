"""Makes the resource packages of the package benchmarks (package_ingest_* and
package_download_*), with the test-only writers of drav/drav_parser/testdata:

  - resources of a realistic mix, the same for the same seed: scripts, style
    sheets, pages and JSON made of code-like lines (they compress), and
    pictures of random bytes (they do not);
  - their web bundle, written by web_bundle_writer.py (cbor2), every
    response with ":status" 200, its content-type and a cache-control;
  - the bundle compressed by the brotli tool (standard window of 24 bits,
    quality 11, as a package is made once and served many times) into the
    one payload item of a resource package, written by drav_package_writer.py.

For each package NAME it writes OUT/NAME.drav and OUT/NAME.tsv, the list
both sides of a benchmark check their output against: lines "#bundle NAME",
"#version VERSION", "#raw_bytes N", then one "URL<TAB>SIZE<TAB>SHA-256"
per resource. The list comes from the generator, not from any parser.

  package_bench_make.py [--packages N] [--resources N] [--raw-bytes N]
                        [--name NAME] [--seed N] OUT

With --packages above 1 the packages are NAME_00, NAME_01, ..., each of
--resources resources and about --raw-bytes raw bytes.
"""

import argparse
import hashlib
import json
import math
import os
import random
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
WRITERS = os.path.join(HERE, "..", "drav", "drav_parser", "testdata")
VERSION = "1.0.0.1"

# weight, extension, content type, smallest and largest size before scaling,
# text (compressible) or not.
KINDS = [
    (40, "js", "application/javascript", 1500, 60000, True),
    (14, "css", "text/css", 800, 30000, True),
    (10, "html", "text/html", 1500, 40000, True),
    (8, "json", "application/json", 300, 20000, True),
    (18, "png", "image/png", 1500, 50000, False),
    (10, "jpg", "image/jpeg", 3000, 80000, False),
]

WORDS = ("cache", "bundle", "render", "state", "props", "item", "list", "view", "node",
         "value", "index", "config", "event", "handler", "module", "export", "style", "color",
         "margin", "width", "height", "display", "flex", "title", "content", "request", "data")


def make_line_pool(rng, count):
    """Code-like lines with names and numbers of their own: text resources
    pick from them, so they compress as real sources do, not to nothing."""

    def name():
        return rng.choice(WORDS) + rng.choice(WORDS).capitalize() + str(rng.randrange(100))

    templates = (
        lambda: "function %s(%s, %s) { return %s.%s(%d) + \"%s\"; }\n"
        % (name(), name(), name(), name(), name(), rng.randrange(10000), name()),
        lambda: "const %s = [%d, %d, %d, \"%s\"];\n"
        % (name(), rng.randrange(1000), rng.randrange(1000), rng.randrange(1000), name()),
        lambda: ".%s > .%s { %s: %dpx; %s: #%06x; }\n"
        % (name(), name(), rng.choice(WORDS), rng.randrange(400), rng.choice(WORDS),
           rng.randrange(1 << 24)),
        lambda: "<div class=\"%s\" data-%s=\"%d\">%s %s</div>\n"
        % (name(), rng.choice(WORDS), rng.randrange(100000), name(), name()),
        lambda: "  \"%s\": {\"%s\": %d, \"%s\": \"%s\"},\n"
        % (name(), name(), rng.randrange(1 << 20), name(), name()),
        lambda: "  if (%s.%s !== %d) { %s(%s); }\n"
        % (name(), name(), rng.randrange(500), name(), name()),
    )
    return [rng.choice(templates)() for _ in range(count)]


def text_body(rng, pool, size):
    out = []
    length = 0
    while length < size:
        line = rng.choice(pool)
        out.append(line)
        length += len(line)
    return "".join(out).encode()[:size]


def make_resources(rng, count, raw_bytes, host):
    pool = make_line_pool(rng, 4000)
    weights = [k[0] for k in KINDS]
    kinds = rng.choices(KINDS, weights=weights, k=count)
    # Sizes spread evenly on a log scale, then scaled to the total asked.
    sizes = [math.exp(rng.uniform(math.log(k[3]), math.log(k[4]))) for k in kinds]
    scale = raw_bytes / sum(sizes)
    resources = []
    for i, (kind, size) in enumerate(zip(kinds, sizes)):
        size = max(64, int(size * scale))
        _, extension, content_type, _, _, text = kind
        if text:
            body = text_body(rng, pool, size)
        else:
            body = b"\x89PNG\r\n\x1a\n" + rng.randbytes(size - 8)
        url = "https://%s/static/%s/%d_%s.%s" % (host, extension, i, rng.choice(WORDS), extension)
        resources.append((url, content_type, body))
    return resources


def run_writer(script, description):
    result = subprocess.run([sys.executable, os.path.join(WRITERS, script)],
                            input=json.dumps(description).encode(), capture_output=True,
                            check=True)
    return bytes.fromhex(result.stdout.decode().strip())


def make_package(out, name, seed, count, raw_bytes):
    rng = random.Random(seed)
    host = name.replace("_", "-") + ".bench.test"
    resources = make_resources(rng, count, raw_bytes, host)
    bundle = run_writer("web_bundle_writer.py", {
        "primary_url": resources[0][0],
        "sections": [{"name": "index"}, {"name": "responses"}],
        "responses": [{
            "url": url,
            "headers": [[":status", "200"], ["content-type", content_type],
                        ["cache-control", "max-age=86400"]],
            "body": body.hex(),
        } for url, content_type, body in resources],
    })
    compressed = subprocess.run(["brotli", "-c", "-q", "11", "-w", "24"], input=bundle,
                                capture_output=True, check=True).stdout
    package = run_writer("drav_package_writer.py", {
        "type": 0,
        "name": name,
        "versions": [VERSION, "1.0.0.0"],
        "payload": [{"compressed": 1, "data": compressed.hex()}],
    })
    with open(os.path.join(out, name + ".drav"), "wb") as f:
        f.write(package)
    with open(os.path.join(out, name + ".tsv"), "w") as f:
        f.write("#bundle\t%s\n#version\t%s\n#raw_bytes\t%d\n"
                % (name, VERSION, sum(len(r[2]) for r in resources)))
        for url, _, body in resources:
            f.write("%s\t%d\t%s\n" % (url, len(body), hashlib.sha256(body).hexdigest()))
    return len(package), len(bundle), sum(len(r[2]) for r in resources)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--packages", type=int, default=1)
    parser.add_argument("--resources", type=int, default=2000)
    parser.add_argument("--raw-bytes", type=int, default=20_000_000)
    parser.add_argument("--name", default="ingest")
    parser.add_argument("--seed", type=int, default=20240601)
    parser.add_argument("out")
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    for i in range(args.packages):
        name = args.name if args.packages == 1 else "%s_%02d" % (args.name, i)
        package, bundle, raw = make_package(args.out, name, args.seed + i, args.resources,
                                            args.raw_bytes)
        print("%s: %d resources, %d raw bytes, web bundle %d bytes, package %d bytes"
              % (name, args.resources, raw, bundle, package))
    return 0


if __name__ == "__main__":
    sys.exit(main())
