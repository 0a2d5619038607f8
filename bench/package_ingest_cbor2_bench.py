"""The peer of package_ingest/ours (package_ingest_benchmark.cc): the brotli
tool plus Python's cbor2 (Debian brotli, python3-cbor2) extracting the same
resource package into a folder, timed in this process:

  the package file read and decoded by cbor2; its payload items handed to
  `brotli -d` (a child process, through pipes) and joined into the web
  bundle; the bundle decoded by cbor2, its responses matched to the index
  URLs by offset order (as the web bundle parser does), and every response
  with status 200 and a body written as two files, the body and a header
  file with the same header text ours stores ("name: value" lines,
  Content-Length, Ver), named by the URL's SHA-1.

Ours writes each file beside its place and renames it over its place (so a
killed process never leaves a torn file), and keeps the cache index too. The
peer runs twice: package_ingest/brotli_cbor2 writes each file in place;
package_ingest/brotli_cbor2_rename takes the same file steps as ours (write
beside, rename), so that the two ratios bracket the share of the file
system. Before timing it checks, for each of the two, that the folder then
holds exactly the resources of the generator's list (count, and each body's
size and SHA-256). Each run starts from an empty folder (removed outside the
timing) with the garbage collector off (as timeit does); the median is the
figure. With --ours naming the JSON output of the benchmark executable (run
with repetitions in the same run), the ratios to our median follow.

  package_ingest_cbor2_bench.py [--runs N] [--ours JSON] DIR

DIR holds ingest.drav and ingest.tsv as package_bench_make.py writes them.
"""

import argparse
import gc
import hashlib
import importlib.metadata
import json
import os
import shutil
import statistics
import subprocess
import sys
import time

import cbor2

BROTLI = "/usr/bin/brotli"


def write_file(path, data, durable):
    if not durable:
        with open(path, "wb") as f:
            f.write(data)
        return
    temporary = path + ".writing"
    with open(temporary, "wb") as f:
        f.write(data)
    os.rename(temporary, path)


def extract(package_path, out, durable):
    """Writes the package's resources into `out`, each file pushed to
    storage and renamed into place when `durable`; their count."""
    with open(package_path, "rb") as f:
        container = cbor2.loads(f.read())
    magic, package_type, name, versions, _, _, payload = container
    if magic != b"drav" or package_type != 0:
        raise ValueError("not a resource package")
    pieces = []
    for compressed, data in payload:
        if compressed:
            data = subprocess.run([BROTLI, "-d", "-c"], input=data, stdout=subprocess.PIPE,
                                  check=True).stdout
        pieces.append(data)
    bundle = cbor2.loads(b"".join(pieces))
    section_lengths = cbor2.loads(bundle[3])
    sections = dict(zip(section_lengths[0::2], bundle[4]))
    index = sections["index"]
    urls = sorted(index, key=lambda url: index[url][1])
    version = versions[0].decode()
    folder = os.path.join(out, name.decode())
    os.makedirs(folder)
    stored = 0
    for url, (header_bytes, body) in zip(urls, sections["responses"]):
        headers = cbor2.loads(header_bytes)
        if headers.get(b":status") != b"200" or not body:
            continue
        text = "".join("%s: %s\r\n" % (k.decode(), v.decode()) for k, v in headers.items()
                       if k != b":status")
        if b"content-length" not in headers:
            text += "Content-Length: %d\r\n" % len(body)
        text += "Ver: %s\r\n" % version
        file_name = os.path.join(folder, hashlib.sha1(url.encode()).hexdigest())
        write_file(file_name + ".h", text.encode(), durable)
        write_file(file_name, body, durable)
        stored += 1
    return stored


def read_list(path):
    """The generator's list: bundle name, raw bytes, {URL: (size, sha256)}."""
    bundle, raw_bytes, resources = None, 0, {}
    with open(path) as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if fields[0] == "#bundle":
                bundle = fields[1]
            elif fields[0] == "#raw_bytes":
                raw_bytes = int(fields[1])
            elif not fields[0].startswith("#"):
                resources[fields[0]] = (int(fields[1]), fields[2])
    return bundle, raw_bytes, resources


def check(package_path, list_path, out, durable):
    bundle, raw_bytes, resources = read_list(list_path)
    if os.path.exists(out):
        shutil.rmtree(out)
    stored = extract(package_path, out, durable)
    folder = os.path.join(out, bundle)
    files = os.listdir(folder)
    if stored != len(resources) or len(files) != 2 * len(resources):
        raise ValueError("%d resources in %d files, not %d" % (stored, len(files), len(resources)))
    for url, (size, sha256) in resources.items():
        with open(os.path.join(folder, hashlib.sha1(url.encode()).hexdigest()), "rb") as f:
            body = f.read()
        if len(body) != size or hashlib.sha256(body).hexdigest() != sha256:
            raise ValueError("another body for %s" % url)
    shutil.rmtree(out)
    return raw_bytes, len(resources)


def timed(runs, package_path, out, durable):
    """Milliseconds of each of `runs` extractions into an empty `out`."""
    times = []
    for _ in range(runs):
        shutil.rmtree(out, ignore_errors=True)
        gc.collect()
        gc.disable()
        start = time.perf_counter()
        extract(package_path, out, durable)
        times.append((time.perf_counter() - start) * 1000)
        gc.enable()
    shutil.rmtree(out, ignore_errors=True)
    return times


def our_median(path, name):
    """The median real time in ms of `name` in the benchmark's JSON."""
    with open(path) as f:
        report = json.load(f)
    for run in report["benchmarks"]:
        if (run.get("aggregate_name") == "median"
                and run["run_name"].removesuffix("/real_time") == name):
            scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[run["time_unit"]]
            return run["real_time"] * scale
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=11)
    parser.add_argument("--ours", help="the benchmark executable's JSON output")
    parser.add_argument("dir")
    args = parser.parse_args()

    package_path = os.path.join(args.dir, "ingest.drav")
    out = os.path.join(args.dir, "cbor2_out")
    list_path = os.path.join(args.dir, "ingest.tsv")
    raw_bytes, count = check(package_path, list_path, out, False)
    check(package_path, list_path, out, True)
    brotli_version = subprocess.run([BROTLI, "--version"], stdout=subprocess.PIPE,
                                    text=True).stdout.strip()
    print("%s + cbor2 %s write the %d resources (%d raw bytes) of %s (%d bytes) as listed"
          % (brotli_version, importlib.metadata.version("cbor2"), count, raw_bytes,
             package_path, os.path.getsize(package_path)))
    medians = {}
    spread = {}
    for name, durable in (("package_ingest/brotli_cbor2", False),
                          ("package_ingest/brotli_cbor2_rename", True)):
        times = timed(args.runs, package_path, out, durable)
        medians[name] = statistics.median(times)
        spread[name] = (min(times), max(times))
    if args.ours:
        ours = our_median(args.ours, "package_ingest/ours")
        if not ours:
            print("package_ingest/ours is missing from %s" % args.ours)
            return 1
        medians["package_ingest/ours"] = ours

    print("\nMedians of the same run, throughput in raw bytes and resources, and peer time / our"
          " time (above 1: ours is faster)")
    for name in sorted(medians):
        ms = medians[name]
        line = "  %-36s %9.1f ms %8.1f MB/s %8.0f resources/s" % (
            name, ms, raw_bytes / 1e6 / (ms / 1000), count / (ms / 1000))
        if name in spread:
            line += "  (min %.1f, max %.1f ms of %d)" % (spread[name] + (args.runs,))
        if args.ours and name != "package_ingest/ours":
            line += "  ratio %.2f" % (ms / medians["package_ingest/ours"])
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
