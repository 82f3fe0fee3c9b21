#!/usr/bin/env python3
"""Start-up of the real program against the bare GTK/WebKitGTK baseline (bare-webview).

    bench/startup_ratio.py [--build FOLDER] [--rounds N]

Both programs run in turn on one Xvfb (with openbox), each in a fresh temp root as the
integration tests run the program. Measured per start: the wall time from the start to
the first "page loaded: " line (the real program's in app.log, the bare program's in its
line file), and the peak resident memory (VmHWM) of the program's own process one second
after that line. Prints the ratio of the medians for both against the target of 1.10.
Build FOLDER (default build-bench) with a plain build of the targets dunel-accounting
and bare-webview, e.g.:

    cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DDUNEL_BUILD_TESTS=OFF
    cmake --build build-bench --target dunel-accounting bare-webview
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "integration"))
import harness  # noqa: E402

TARGET = 1.10
LINE = "page loaded: "
POLL = 0.001
SETTLE = 1.0


def peak_memory_kib(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise harness.TestFailure("no VmHWM for process %d" % pid)


def contains_line(path):
    try:
        with open(path, "rb") as lines:
            return LINE.encode() in lines.read()
    except FileNotFoundError:
        return False


def one_start(display, binary, args, line_file_of):
    """(seconds to the page-load line, peak memory in KiB) of one start."""
    start = time.monotonic()
    with harness.Program(display, binary=binary, args=args) as program:
        line_file = line_file_of(program)
        while not contains_line(line_file):
            if program.process.poll() is not None:
                raise harness.TestFailure(binary + " ended before its page loaded")
            if time.monotonic() - start > harness.WAIT_LIMIT:
                raise harness.TestFailure(binary + " loaded no page")
            time.sleep(POLL)
        seconds = time.monotonic() - start
        time.sleep(SETTLE)
        return seconds, peak_memory_kib(program.process.pid)


def sanitized(binary):
    libraries = subprocess.run(["ldd", binary], capture_output=True, text=True).stdout
    return "libasan" in libraries


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(HERE, "..", "build-bench"))
    parser.add_argument("--rounds", type=int, default=7)
    options = parser.parse_args()
    program = os.path.abspath(os.path.join(options.build, "dunel-accounting"))
    bare = os.path.abspath(os.path.join(options.build, "bench", "bare-webview"))
    for binary in (program, bare):
        if not os.path.isfile(binary):
            sys.exit("missing %s: build the targets dunel-accounting and bare-webview" % binary)
    if sanitized(program) or sanitized(bare):
        print("note: built with AddressSanitizer; the ratios of a plain build count")

    results = {"program": [], "bare": []}
    with tempfile.TemporaryDirectory(prefix="dunel-bench-") as scratch, \
            harness.Display() as display:
        bare_line_file = os.path.join(scratch, "bare.log")
        starts = {
            "program": (program, [], lambda run: os.path.join(run.log_dir, "app.log")),
            "bare": (bare, [bare_line_file], lambda run: bare_line_file),
        }
        for round_number in range(options.rounds + 1):  # round 0 warms the caches
            order = list(starts) if round_number % 2 else list(reversed(starts))
            for name in order:
                if os.path.exists(bare_line_file):
                    os.remove(bare_line_file)
                measured = one_start(display, *starts[name])
                if round_number > 0:
                    results[name].append(measured)

    def median(name, index):
        return statistics.median(sample[index] for sample in results[name])

    wall = (median("program", 0), median("bare", 0))
    memory = (median("program", 1) / 1024, median("bare", 1) / 1024)
    print("start-up to the page-load line, median of %d: program %.3f s, bare %.3f s, "
          "ratio %.3f (target %.2f)" % (options.rounds, *wall, wall[0] / wall[1], TARGET))
    print("host process peak memory, median of %d: program %.1f MiB, bare %.1f MiB, "
          "ratio %.3f (target %.2f)" % (options.rounds, *memory, memory[0] / memory[1],
                                        TARGET))


if __name__ == "__main__":
    main()
