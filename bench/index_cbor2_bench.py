"""Python's cbor2 (Debian python3-cbor2) loading and saving the cache index file.

The peer that cannot run inside the benchmark executable: it times, in this
process, the same two jobs as the cache_index_* cases of
index_storage_benchmark.cc on the file that executable saved:

  load  the file read with one read and decoded item by item (one decoder
        over the bytes; the map header, which counts records rather than the
        items after it, read by hand) into a dict of name -> (fields, bundle)
  save  those records encoded in the dict's order (the file's) into memory,
        then written to a temporary file, flushed (fsync) and renamed over
        the target, as the index storage saves

Before timing it checks that cbor2 reads every record of the file (the count
given, each a 16-hex-digit name, six unsigned integers and a bundle name) and
that its encoding of them is the file byte for byte. Each job runs RUNS times
with the garbage collector off (as timeit does); the median is the figure.
With --ours naming the JSON output of the benchmark executable (run with
repetitions in the same run), the ratios to our medians follow.

  index_cbor2_bench.py [--runs N] [--records N] [--ours JSON] FILE
"""

import argparse
import gc
import importlib.metadata
import io
import json
import os
import statistics
import string
import sys
import time

import cbor2

# The index files' hand-read map and array headers, shared with the tests'
# cbor2 oracle.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "drav", "cache",
                                "testdata"))
from index_cbor2_oracle import head, read_head  # noqa: E402


def load(path):
    with open(path, "rb") as f:
        data = f.read()
    stream = io.BytesIO(data)
    decoder = cbor2.CBORDecoder(stream)
    version = decoder.decode()
    records = {}
    for _ in range(read_head(stream, 5)):
        key = decoder.decode()
        fields = decoder.decode()
        records[key] = (fields, decoder.decode())
    if stream.tell() != len(data):
        raise ValueError("trailing bytes")
    return version, records


def save(version, records, target):
    out = io.BytesIO()
    encoder = cbor2.CBOREncoder(out)
    encoder.encode(version)
    out.write(head(5, len(records)))
    for key, (fields, bundle) in records.items():
        encoder.encode(key)
        encoder.encode(fields)
        encoder.encode(bundle)
    temporary = target + "loading"
    with open(temporary, "wb") as f:
        f.write(out.getbuffer())
        f.flush()
        os.fsync(f.fileno())
    os.rename(temporary, target)


def check(path, expected_records):
    version, records = load(path)
    if not isinstance(version, str):
        raise ValueError("the version is not a text")
    if len(records) != expected_records:
        raise ValueError("%d records, not %d" % (len(records), expected_records))
    for key, (fields, bundle) in records.items():
        if len(key) != 16 or any(c not in string.hexdigits for c in key):
            raise ValueError("name %r" % key)
        if len(fields) != 6 or not all(type(v) is int and v >= 0 for v in fields):
            raise ValueError("fields %r" % (fields,))
        if not isinstance(bundle, str):
            raise ValueError("bundle %r" % (bundle,))
    copy = path + ".cbor2"
    save(version, records, copy)
    with open(path, "rb") as a, open(copy, "rb") as b:
        if a.read() != b.read():
            raise ValueError("cbor2 writes the records otherwise than the file")
    os.remove(copy)
    return version, records


def timed(runs, job):
    """Milliseconds of each of `runs` calls of `job`."""
    times = []
    for _ in range(runs):
        gc.collect()
        gc.disable()
        start = time.perf_counter()
        job()
        times.append((time.perf_counter() - start) * 1000)
        gc.enable()
    return times


def our_medians(path):
    """The median real time in ms of each cache_index_* case of the JSON."""
    with open(path) as f:
        report = json.load(f)
    medians = {}
    for run in report["benchmarks"]:
        if run.get("aggregate_name") != "median":
            continue
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[run["time_unit"]]
        medians[run["run_name"].removesuffix("/real_time")] = run["real_time"] * scale
    return medians


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=11)
    parser.add_argument("--records", type=int, default=100000)
    parser.add_argument("--ours", help="the benchmark executable's JSON output")
    parser.add_argument("file")
    args = parser.parse_args()

    version, records = check(args.file, args.records)
    print("cbor2 %s reads %d records from %s (%d bytes) and writes the same bytes"
          % (importlib.metadata.version("cbor2"), len(records), args.file,
             os.path.getsize(args.file)))
    target = args.file + ".cbor2"
    results = {
        "cache_index_load/cbor2": timed(args.runs, lambda: load(args.file)),
        "cache_index_save/cbor2": timed(args.runs, lambda: save(version, records, target)),
    }
    os.remove(target)
    print("%-32s %10s %10s %10s" % ("case", "median ms", "min ms", "max ms"))
    for name, times in results.items():
        print("%-32s %10.1f %10.1f %10.1f"
              % (name, statistics.median(times), min(times), max(times)))

    if not args.ours:
        return 0
    ours = our_medians(args.ours)
    medians = dict(ours)
    medians.update({name: statistics.median(t) for name, t in results.items()})
    print("\nMedians of the same run (ms) and peer time / our time (above 1: ours is faster)")
    for case in ("cache_index_load", "cache_index_save"):
        mine = ours.get(case + "/ours")
        if not mine:
            print("  %s/ours is missing from %s" % (case, args.ours))
            return 1
        print("  %-34s %8.1f" % (case + "/ours", mine))
        for name in sorted(medians):
            if name.startswith(case + "/") and name != case + "/ours":
                print("  %-34s %8.1f %8.2f" % (name, medians[name], medians[name] / mine))
    return 0


if __name__ == "__main__":
    sys.exit(main())
