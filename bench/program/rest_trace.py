#!/usr/bin/env python3
"""What the program does at rest, moment by moment: it runs as the at-rest rows run it (no panel
and the notice window closed, or --panels N with the notice window open), and every --step
seconds (0.25) the time on a processor of each of its threads and of its browser's is read from
the scheduler's own count. It prints each --window (30 s) after the first 20 s (the at-rest rows' warm-up): the program, its
UI thread, the browser and how busy the machine was; then every step in which the program used
more than --above ms (5), with what the program told of its work at that moment. --chime-at S sets
the program's local time so that the clock strikes the half hour S seconds in, to weigh a chime.

usage: rest_trace.py BUILD_DIR [--seconds S] [--panels N] [--window S] [--step S] [--above MS]
                     [--chime-at S]
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

import program_bench as pb


def main():
    a = argparse.ArgumentParser()
    a.add_argument("build")
    a.add_argument("--seconds", type=float, default=380)
    a.add_argument("--panels", type=int, default=0)
    a.add_argument("--window", type=float, default=30)
    a.add_argument("--step", type=float, default=0.25)
    a.add_argument("--above", type=float, default=5)
    a.add_argument("--chime-at", type=float)
    o = a.parse_args()
    build = os.path.abspath(o.build)
    source = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    work = tempfile.mkdtemp(prefix="pennant-rest-trace-")
    sites_file = os.path.join(work, "sites")
    sites_proc = subprocess.Popen([f"{build}/tools/fixture-sites/fixture-sites", "--settings-file", sites_file],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    while not (os.path.exists(sites_file) and os.path.getsize(sites_file) > 0):
        time.sleep(0.05)
    root = os.path.join(work, "machine")
    pb.prepare(build, source, root, o.panels, notices=o.panels > 0)
    env = None if o.chime_at is None else pb.chime_env(o.chime_at)
    t0 = time.monotonic()
    proc = pb.start(build, root, open(sites_file).read().split(), env=env)
    lines = []
    reader = pb.drain(proc, lines)
    samples = []  # (seconds, machine ticks, {(pid, tid): ns})
    try:
        while time.monotonic() - t0 < o.seconds and proc.poll() is None:
            samples.append((time.monotonic() - t0, pb.machine_ticks(), pb.thread_ns(pb.descendants(proc.pid))))
            time.sleep(o.step - (time.monotonic() - t0) % o.step)
    finally:
        pb.stop(proc)
        reader.join(timeout=5)
        sites_proc.terminate()
    said = [(at - t0, line.strip()) for at, line in lines]
    pid = proc.pid

    def used(a, b, which):
        return sum(ns - a[2].get(k, 0) for k, ns in b[2].items() if which(k)) / 1e6

    program = lambda k: k[0] == pid
    ui = lambda k: k == (pid, pid)
    browser = lambda k: k[0] != pid
    at = lambda s: min(samples, key=lambda x: abs(x[0] - s))
    print(f"load now {os.getloadavg()[0]:.2f}; in % of a core, then ms in the window")
    start = pb.REST_WARMUP_S
    while start + o.window <= samples[-1][0] + o.step:
        a, b = at(start), at(start + o.window)
        span = b[0] - a[0]
        busy = (b[1][0] - a[1][0]) / max(1, b[1][1] - a[1][1]) * (os.cpu_count() or 1)
        told = [t for s, t in said if a[0] <= s < b[0] and "quotes read:" not in t]
        print(f"{a[0]:5.0f}-{b[0]:4.0f} s: program {used(a, b, program) / span / 10:.3f} % "
              f"(UI {used(a, b, ui):.0f} ms), browser {used(a, b, browser) / span / 10:.3f} %, "
              f"machine busy {busy:.1f}" + (f"; {len(told)} told: " + " | ".join(t[11:60] for t in told) if told else ""))
        start += o.window
    print(f"steps of {o.step} s after the first {pb.REST_WARMUP_S} s in which the program used more than {o.above} ms:")
    for a, b in zip(samples, samples[1:]):
        if a[0] >= pb.REST_WARMUP_S and (ms := used(a, b, program)) > o.above:
            near = [t for s, t in said if a[0] - 0.5 <= s < b[0] + 0.5 and "quotes read:" not in t]
            print(f"  {a[0]:7.2f} s: program {ms:.1f} ms (UI {used(a, b, ui):.1f}), browser "
                  f"{used(a, b, browser):.1f} ms" + (": " + " | ".join(near) if near else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
