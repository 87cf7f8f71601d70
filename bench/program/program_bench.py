#!/usr/bin/env python3
"""The real program, timed and weighed from outside.

For 2 and for 10 panels, a demo machine whose terminal lists 12 symbols, with the notice window open
and the demo's voice, runs build/app/pennant as a user starts it; 10 panels once more on two of the
machine's processors (taskset -c 0,1). Start-up: from the moment the
process is started to the first and to the last panel whose page shows a price, as the program reads
it back from the page (--report-quotes-shown prints the system's monotonic clock at the moment the
page answered, which this script noted just before starting it); medians over the runs, after one run not counted that brings
the program's files into the page cache (the figures are for a warm cache). A run in which not every
panel showed a price (the time ran out, or the program ended) is left out of the medians, and the
report says how many runs were counted of how many were run, and why any were left out. Memory, with
10 panels and the talking clock on: the program runs for two minutes (--weigh-seconds) with its
local time set so that the half-hour chime (a MIDI tune, then the time spoken) strikes about 40
seconds in; every 100 ms (a second misses short peaks) the proportional set size of the program and
every process under it (its Chromium) is read, and the peak is reported, with the gaps the readings
actually kept, with how many other Chromium processes the machine ran at that moment (they share
pages with ours and lower its PSS; the resident size of the tree, which counts shared pages in full,
bounds it from above).

The floor: the page browser alone (bench/browser/chromium_floor, the program's own Chromium class,
so the same binary and flags), started here as the program is and timed from the same moment: to
its first window target and from then to its next one; and to the last of ten quote panels' pages
loaded, by the pages' own clock (each page's load event), each opened as the program opens a
panel's page (its page layer, the panel's own page, scripts and pictures) with no window set up.
With the start-up, each run of the program with 10 panels is followed by one of the floor, so that
whatever the machine does over the block weighs on both alike; the report also gives the median of
each pair's ratio. Medians over the runs, after one run of each not counted.

At rest: the program runs with 10 panels, the notice window and the news sites (and again with no
panel and the notice window closed; the board and the terminal window are shown in both), quotes
ticking every second, the talking clock as the demo has it; after the first REST_WARMUP_S, the time
on a processor of the program and of every process under it (its browser) is read, thread by thread
from the scheduler's own count, over --rest-windows (5) back-to-back windows of --rest-window (30)
seconds, with the voluntary and involuntary context switches of the program's UI thread (its
wake-ups) and the share of the machine's processors busy meanwhile. Each figure is the median of the
windows with their range, so that one window (a chime of the clock, a busy moment of the machine)
does not decide it; each window names the occasional work the program told of in it. Beside them,
weighed alike, the browser alone drawing ten pages of a panel's size, each changed once a second by
one Runtime.evaluate that sets four texts (chromium_floor pages); and the browser alone as the
program runs it, drawing only when asked, with the quote board's page at the board's size and at
the terminal window's, each given what a board tick sends once a second (chromium_floor board).

The UI thread's longest task: the program at rest with 10 panels, once for each chime of its clock
(a quarter past, half past, a quarter to, the hour), its local time set so that the chime strikes
TASK_CHIME_AFTER_S in; its sites bring member news that rings the notice sound and the week's
calendar late, which completes with a system sound; its terminal's feed stops so that the quote
time-out alarm sounds, and then it hangs, so that the program ends it, starts it again and finds
its Market Watch (a floating panel the user closed) through its shortcut; from REST_WARMUP_S to TASK_SPAN_S its UI
thread is read every TASK_STEP_S (time on a processor, voluntary context switches, state), and the
longest stretch from a wake to the next sleep is its longest task.

A trading day: the program with 10 panels as at rest, and beside it at the same time the browser
alone drawing ten pages of a panel's size with the same writes (chromium_floor pages), both for
--day-minutes (30); every DAY_STEP_S the private memory (Private_Dirty, what a process has written
and shares with none; the proportional set size moves with whatever else on the machine maps the
same files) of the program's own process, of its browser's renderers and of the whole browser is
read, and of the browser alone's alike. After the first DAY_WARMUP_FRACTION of the run, a straight
line fitted to the readings (least squares) gives each one's growth an hour.

usage: program_bench.py BUILD_DIR OUT_JSON [--only startup|memory|floor|rest|chime|day]... [--runs N]
                        [--weigh-seconds SECONDS] [--rest-windows N] [--rest-window SECONDS]
                        [--day-minutes MINUTES]
"""
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import xml.etree.ElementTree as ET

SYMBOLS = ["EURUSD", "GBPUSD", "USDJPY", "AUDUSD", "USDCHF", "XAUUSD", "USDCAD", "NZDUSD", "EURJPY", "GBPJPY"]
TERMINAL_SYMBOLS = 12
SETTINGS = "C/Program Files/Pennant/Pennant.xml"


def prepare(build, source, root, panels, clock=False, notices=True, chimes=("Clock30",), sounds=False):
    """A demo machine as scripts/run makes it, with `panels` panels laid out in two rows, the
    notice window open or closed (and the talking clock on, striking the half hour, or the
    chimes named; with `sounds`, the service alerts ring and the quote time-out alarm sounds)."""
    subprocess.run([f"{build}/tools/demomachine/pennant-demo-machine", root, f"{source}/core/Pennant.xml"],
                   check=True, stdout=subprocess.DEVNULL)
    library, engine = f"{build}/voice/mandarin", f"{build}/speech-engine/libvoxling.so"
    if os.path.exists(f"{library}/VoiceDef.dat") and os.path.exists(engine):
        subprocess.run([f"{build}/tools/voicegen/voicegen", "install", "--machine-root", root, "--library", library,
                        "--engine", os.path.abspath(engine)], check=True, stdout=subprocess.DEVNULL)
    path = os.path.join(root, SETTINGS)
    tree = ET.parse(path)
    window = tree.getroot().find("Window")
    floats = window.find("Float")
    template = floats.find("Item")
    for item in list(floats):
        floats.remove(item)
    for i, symbol in enumerate(SYMBOLS[:panels]):
        item = ET.SubElement(floats, "Item", dict(template.attrib))
        item.set("Symbol", symbol)
        item.set("Left", str(20 + (i % 5) * 190))
        item.set("Top", str(40 + (i // 5) * 150))
    window.find("FXNews").set("Status", "1" if notices else "0")
    if clock:
        tree.getroot().find("Settings/VoiceClock").attrib.update({"Checked": "1", **{c: "1" for c in chimes}})
    if sounds:
        tree.getroot().find("Settings/Brisk").attrib.update({"WarnChecked": "1", "Sound": "1", "SoundFile": "Bell.wav"})
        tree.getroot().find("Settings/Timeout").attrib.update(
            {"Checked": "1", "Interval": str(TASK_ALARM_AFTER_S), "Sound": "1", "SoundFile": "Alarm.wav"})
    tree.write(path, encoding="UTF-8", xml_declaration=True)


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            continue
        children.setdefault(ppid, []).append(int(entry))
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out


def rollup_kb(pid, key="Pss:"):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith(key):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def is_chromium(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            comm = f.read().strip()
    except OSError:
        return False
    return comm.startswith("chrom") or "headless" in comm


def serve_sites(build, sites_file, edition_s=0, pages=None):
    """The fixture sites on the loopback address (from `pages` when given), moving on an edition
    every `edition_s` when given; the process and the settings that lead the program to them."""
    cmd = [f"{build}/tools/fixture-sites/fixture-sites", "--settings-file", sites_file]
    if edition_s:
        cmd += ["--advance-every", str(edition_s)]
    if pages:
        cmd += ["--pages", pages]
    proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(100):
        if os.path.exists(sites_file) and os.path.getsize(sites_file) > 0:
            break
        time.sleep(0.05)
    return proc, open(sites_file).read().split() if os.path.exists(sites_file) else []


def start(build, root, sites, extra=(), env=None, prefix=()):
    cmd = list(prefix) + [f"{build}/app/pennant", "--machine-root", root, "--setting",
                          f"terminal.symbols={TERMINAL_SYMBOLS}"]
    cmd += list(extra)
    for s in sites:
        cmd += ["--setting", s]
    return subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=env)


def stop(proc):
    """The way Ctrl+C does."""
    proc.send_signal(signal.SIGINT)
    try:
        proc.communicate(timeout=20)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.communicate()


RUN_LIMIT_S = 60


def run_once(build, root, panels, sites, prefix=()):
    """Starts the program (under prefix, a command such as taskset), waits for every panel to show
    a price, stops it. Times in ms from the start, and why the run did not finish (None when every
    panel showed a price)."""
    t0 = time.monotonic()
    proc = start(build, root, sites, ["--report-quotes-shown"], prefix=prefix)
    shown = []
    deadline = t0 + RUN_LIMIT_S
    why = None
    try:
        os.set_blocking(proc.stdout.fileno(), True)
        for line in proc.stdout:
            if "quote shown on the" in line and "monotonic clock" in line:
                clock = float(line.rsplit("monotonic clock", 1)[1].split()[0])
                shown.append((clock - t0) * 1000.0)
                if len(shown) == panels:
                    break
            if time.monotonic() > deadline:
                why = f"timeout: {len(shown)} of {panels} panels showed a price in {RUN_LIMIT_S} s"
                break
        else:
            why = f"the program ended with {len(shown)} of {panels} panels showing a price"
    finally:
        stop(proc)
    return shown, why


SAMPLE_S = 0.1


def chime_env(chime_after, at_s=30 * 60):
    """The environment that sets the program's local time `chime_after` seconds short of `at_s`
    into an hour (the half hour by default)."""
    offset = int((at_s - chime_after - time.time()) % 3600)
    # Local time = UTC + the offset; the clock (a real one) reads it through TZ.
    return dict(os.environ, TZ=f"BNC-0:{offset // 60:02d}:{offset % 60:02d}")


def weigh(build, root, sites, seconds, chime_after=40):
    """Runs the program for `seconds` with its local time `chime_after` seconds short of a half
    hour, reading the tree's PSS every SAMPLE_S; the peak reading, when the chime came, and the
    gaps between readings as they were kept (a reading of a large tree can take longer)."""
    env = chime_env(chime_after)
    t0 = time.monotonic()
    proc = start(build, root, sites, env=env)
    events = {}

    def read():
        for line in proc.stdout:
            for key, mark in (("chime", "clock chimes:"), ("spoken", "clock speaks:")):
                if mark in line and key not in events:
                    events[key] = time.monotonic() - t0

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    peak, samples = None, []
    try:
        while time.monotonic() - t0 < seconds and proc.poll() is None:
            next_at = time.monotonic() + SAMPLE_S
            tree = descendants(proc.pid)
            program = rollup_kb(proc.pid) / 1024.0
            browser = sum(rollup_kb(p) for p in tree if p != proc.pid) / 1024.0
            at = time.monotonic() - t0
            samples.append((at, round(program + browser, 1), round(program, 1)))
            if peak is None or program + browser > peak["total_MB"]:
                mine = set(tree)
                peak = {
                    "total_MB": program + browser, "program_MB": program, "browser_MB": browser,
                    "at_s": at,
                    # Counts every shared page whole in each process: above what the tree alone uses.
                    "rss_MB": sum(rollup_kb(p, "Rss:") for p in tree) / 1024.0,
                    "browser_processes": len(tree) - 1,
                    "other_chromium": sum(1 for p in os.listdir("/proc")
                                          if p.isdigit() and int(p) not in mine and is_chromium(int(p))),
                }
            time.sleep(max(0.0, next_at - time.monotonic()))
    finally:
        stop(proc)
        reader.join(timeout=5)
    if peak is not None:
        gaps = [b[0] - a[0] for a, b in zip(samples, samples[1:])]
        peak.update(seconds=seconds, samples=len(samples), sample_ms=SAMPLE_S * 1000,
                    longest_gap_ms=max(gaps, default=0) * 1000, chime_s=events.get("chime"),
                    spoken_s=events.get("spoken"),
                    after_chime_MB=max((v for t, v, _ in samples if "chime" in events and t >= events["chime"]),
                                       default=None))
    return peak, samples


FLOOR = "bench/browser/chromium_floor"


def spread(name, values):
    """The median of the values as name_ms, and their [min, max] as name_range_ms (None when none)."""
    return {f"{name}_ms": statistics.median(values) if values else None,
            f"{name}_range_ms": [min(values), max(values)] if values else None}


def floor_once(build):
    """One run of the browser alone in each of its start-up modes, each started here and timed
    from that moment to what it reports on the host's monotonic clock, as the program is: to its
    first window target (and from there to its next), and to the last of ten quote panels' pages
    loaded, by the pages' own clock. Times in ms, and why a mode failed."""
    times, failed = {}, []
    for mode in ("start", "panels"):
        t0 = time.monotonic()
        try:
            r = subprocess.run([f"{build}/{FLOOR}", mode], capture_output=True, text=True, timeout=120)
            out = json.loads(r.stdout)
        except subprocess.TimeoutExpired:
            failed.append(f"{mode}: no answer within 120 s")
            continue
        except ValueError:
            failed.append(f"{mode}: " + (r.stderr.strip() or f"exit status {r.returncode}"))
            continue
        if "first_target_s" in out:
            times["first_target_ms"] = (out["first_target_s"] - t0) * 1000.0
            times["next_target_ms"] = out["next_target_ms"]
        if out.get("loaded_s"):
            times["last_loaded_ms"] = (max(out["loaded_s"]) - t0) * 1000.0
    return times, failed


def floor_summary(runs_times, failed, runs):
    """The floor's figures from its counted runs."""
    firsts = [t["first_target_ms"] for t in runs_times if "first_target_ms" in t]
    nexts = [t["next_target_ms"] for t in runs_times if "next_target_ms" in t]
    panels = [t["last_loaded_ms"] for t in runs_times if "last_loaded_ms" in t]
    return {
        **spread("first", firsts), **spread("panels", panels),
        "next_ms": statistics.median(nexts) if nexts else None,
        "runs": len(firsts), "panel_runs": len(panels), "runs_tried": runs, "failed": failed,
        "load": os.getloadavg()[0],
    }


def say_floor(i, times):
    if "first_target_ms" in times:
        print(f"program bench: floor, run {i}: first target {times['first_target_ms']:.0f} ms, "
              f"next {times['next_target_ms']:.1f} ms", file=sys.stderr)
    if "last_loaded_ms" in times:
        print(f"program bench: floor, run {i}: 10 panel pages loaded at {times['last_loaded_ms']:.0f} ms",
              file=sys.stderr)


def startup(build, root, panels, sites, runs, prefix=(), with_floor=False):
    """The program's start-up with `panels` panels, runs times after one not counted that brings
    its files into the page cache; with_floor: each run followed by one of the browser alone, so
    that whatever the machine does over the block weighs on both alike. The program's figures, and
    the floor's (None without it)."""
    firsts, lasts, left_out = [], [], []
    floors, failed, pairs = [], [], []
    for i in range(runs + 1):
        shown, why = run_once(build, root, panels, sites, prefix)
        print(f"program bench: {panels} panels{' on 2 processors' if prefix else ''}, run {i}: shown at "
              + ", ".join(f"{v:.0f}" for v in shown) + " ms" + (f" ({why})" if why else ""),
              file=sys.stderr)
        times = {}
        if with_floor:
            times, why_not = floor_once(build)
            say_floor(i, times)
        if i == 0:
            continue
        if with_floor:
            floors.append(times)
            failed += why_not
        if why:
            left_out.append(why)
            continue
        firsts.append(min(shown))
        lasts.append(max(shown))
        if "last_loaded_ms" in times:
            pairs.append(max(shown) / times["last_loaded_ms"])
    program = {
        **spread("first", firsts), **spread("last", lasts),
        "runs": len(firsts), "runs_tried": runs, "left_out": left_out,
        "load": os.getloadavg()[0],
    }
    if not with_floor:
        return program, None
    # Each run's ratio to the floor's run beside it.
    program.update(pair_ratio=statistics.median(pairs) if pairs else None,
                   pair_ratio_range=[min(pairs), max(pairs)] if pairs else None)
    return program, floor_summary(floors, failed, runs)


def floor(build, runs):
    """The browser alone by itself, with one run first not counted."""
    counted, failed = [], []
    for i in range(runs + 1):
        times, why_not = floor_once(build)
        say_floor(i, times)
        if i > 0:
            counted.append(times)
            failed += why_not
    return floor_summary(counted, failed, runs)


CLK_TCK = os.sysconf("SC_CLK_TCK")
REST_WARMUP_S = 20


def proc_times(pid):
    """(start time, own processor ticks, its reaped children's ticks); None once it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[19]), int(fields[11]) + int(fields[12]), int(fields[13]) + int(fields[14])
    except (OSError, ValueError, IndexError):
        return None


def switches(pid, tid):
    """A thread's voluntary + involuntary context switches: each is the thread going to sleep or
    being put off, so it counts its wake-ups."""
    n = 0
    try:
        with open(f"/proc/{pid}/task/{tid}/status") as f:
            for line in f:
                if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                    n += int(line.split()[1])
    except (OSError, ValueError):
        return None
    return n


def thread_switches(pid):
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return 0
    return sum(switches(pid, t) or 0 for t in tids)


def machine_ticks():
    """(busy, all) processor ticks of the whole machine so far (guest time is in user time already)."""
    with open("/proc/stat") as f:
        v = [int(x) for x in f.readline().split()[1:9]]
    idle = v[3] + (v[4] if len(v) > 4 else 0)
    return sum(v) - idle, sum(v)


def tree_times(root):
    return {p: t for p in descendants(root) if (t := proc_times(p)) is not None}


def thread_ns(pids):
    """Each thread's time on a processor so far, in ns, by (pid, tid): the scheduler's own count
    (schedstat), exact where /proc's user and system times come in clock ticks of 10 ms, which a
    window of a few seconds at a fraction of a percent would hold only a few of."""
    out = {}
    for p in pids:
        try:
            tids = os.listdir(f"/proc/{p}/task")
        except OSError:
            continue
        for t in tids:
            try:
                with open(f"/proc/{p}/task/{t}/schedstat") as f:
                    out[(p, int(t))] = int(f.read().split()[0])
            except (OSError, ValueError, IndexError):
                try:  # a kernel without schedstat: the ticks
                    with open(f"/proc/{p}/task/{t}/stat") as f:
                        fields = f.read().rsplit(")", 1)[1].split()
                    out[(p, int(t))] = (int(fields[11]) + int(fields[12])) * 1_000_000_000 // CLK_TCK
                except (OSError, ValueError, IndexError):
                    pass
    return out


REST_STEP_S = 1.0


def cpu_windows(root, windows, window_s, ui_thread=True):
    """What the process tree under `root` used in each of `windows` back-to-back windows of
    `window_s`, in % of one processor: the root itself and the rest, the root's UI thread's
    wake-ups a second and all its threads', and how busy the machine was meanwhile; then the
    median of each over the windows with its range, so that one window does not decide the
    figure. The threads are read every REST_STEP_S: a thread that ends loses at most that much
    of its time, and one that begins counts from its start. None when the root ended."""
    span0, m_span = tree_times(root), machine_ticks()
    t0 = time.monotonic()
    prev = thread_ns(descendants(root))
    rows = []
    for w in range(windows):
        w0, m0 = time.monotonic(), machine_ticks()
        ui0, all0 = switches(root, root), thread_switches(root)
        own = rest = 0
        end = t0 + (w + 1) * window_s
        while (left := end - time.monotonic()) > 0:
            time.sleep(min(REST_STEP_S, left))
            now = thread_ns(descendants(root))
            for key, ns in now.items():
                used = ns - prev.get(key, 0)
                used = ns if used < 0 else used  # a thread number used again
                if key[0] == root:
                    own += used
                else:
                    rest += used
            prev = now
        if not any(key[0] == root for key in prev):
            return None
        elapsed, m1 = time.monotonic() - w0, machine_ticks()
        ui1, all1 = switches(root, root), thread_switches(root)
        pct = lambda ns: 100.0 * ns / 1e9 / elapsed
        rows.append({
            "from_s": w0 - t0, "to_s": w0 - t0 + elapsed,
            "from_monotonic": w0, "to_monotonic": w0 + elapsed,
            "whole_pct": pct(own + rest), "root_pct": pct(own), "others_pct": pct(rest),
            "ui_wakeups_per_s": (ui1 - ui0) / elapsed if ui_thread and None not in (ui0, ui1) else None,
            "thread_wakeups_per_s": (all1 - all0) / elapsed,
            "machine_busy_cores": (m1[0] - m0[0]) / max(1, m1[1] - m0[1]) * (os.cpu_count() or 1),
            "load": os.getloadavg()[0],
        })
    # The whole span once more from /proc's times, which also count what a process that ended
    # and was reaped used: a check on the windows.
    span1, elapsed, m1 = tree_times(root), time.monotonic() - t0, machine_ticks()
    ticks, ended = 0, 0
    for p, (started, own_ticks, children) in span1.items():
        old = span0.get(p)
        same = old is not None and old[0] == started
        ticks += own_ticks - (old[1] if same else 0) + children - (old[2] if same else 0)
    out = {"windows": rows, "window_s": window_s, "seconds": elapsed,
           "span_whole_pct": 100.0 * ticks / CLK_TCK / elapsed,
           "span_machine_busy_cores": (m1[0] - m_span[0]) / max(1, m1[1] - m_span[1]) * (os.cpu_count() or 1),
           "other_processes": len(span1) - 1, "processes_ended": len(set(span0) - set(span1)),
           "load": os.getloadavg()[0]}
    for key in ("whole_pct", "root_pct", "others_pct", "ui_wakeups_per_s", "thread_wakeups_per_s",
                "machine_busy_cores"):
        values = [r[key] for r in rows if r[key] is not None]
        out[key] = statistics.median(values) if values else None
        out[key + "_range"] = [min(values), max(values)] if values else None
    return out


def drain(proc, lines):
    """Reads the program's console as it comes, each line with the moment it came."""
    def read():
        for line in proc.stdout:
            lines.append((time.monotonic(), line))
    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    return reader


# What the program tells of work it does now and then at rest, and what to call it in a window.
REST_EVENTS = (("clock chimes:", "the clock chimed"), ("clock speaks:", "the clock spoke"),
               ("] speak: ", "a quote spoken"), ("downloads done:", "a download batch"))


def at_rest(build, root, sites, windows, window_s):
    """The program started as a user starts it, weighed over `windows` windows of `window_s` after
    REST_WARMUP_S; each window names what the program told of its occasional work within it."""
    t0 = time.monotonic()
    proc = start(build, root, sites)
    lines = []
    reader = drain(proc, lines)
    try:
        time.sleep(max(0.0, t0 + REST_WARMUP_S - time.monotonic()))
        result = cpu_windows(proc.pid, windows, window_s) if proc.poll() is None else None
    finally:
        stop(proc)
        reader.join(timeout=5)
    if result is not None:
        opened = [l for _, l in lines if "panels opened:" in l]
        result["panels_opened"] = int(opened[-1].rsplit(":", 1)[1]) if opened else None
        for w in result["windows"]:
            said = [l for at, l in lines if w["from_monotonic"] <= at < w["to_monotonic"]]
            w["events"] = {name: n for mark, name in REST_EVENTS if (n := sum(mark in l for l in said))}
    return result, [l for _, l in lines]


# The longest task of the UI thread at rest, over a span that holds each chime of the clock, a
# notice with its sound and the quote time-out alarm: where in the hour each chime strikes, and its
# setting.
CHIMES = (("quarter past", 15 * 60, "Clock15"), ("half past", 30 * 60, "Clock30"),
          ("quarter to", 45 * 60, "Clock45"), ("the hour", 59 * 60 + 51, "Clock0"))
TASK_STEP_S = 0.001
TASK_CHIME_AFTER_S = 40
# The sites of each run move on an edition every TASK_EDITION_S: the member channels bring new
# entries in the third, and the notice window's next poll (every 30 s) rings for them.
TASK_EDITION_S = 11
# The terminal's feed stops TASK_STALL_AFTER_S after its start; the alarm sounds TASK_ALARM_AFTER_S
# later, and again each time the quotes have stood still for a multiple of that and 10 s.
TASK_STALL_AFTER_S = 45
TASK_ALARM_AFTER_S = 10
TASK_SPAN_S = 75  # the tune and the spoken time are over well before
# The terminal's Market Watch is a floating window its user has closed, and TASK_HANG_AFTER_S after
# its windows come the terminal stops answering: the program ends it and starts it again, and finds
# the closed panel of the new one through its shortcut (after the alarm, before the span ends).
TASK_HANG_AFTER_S = 60
# The economic calendar's day pages come only with the sites' second edition: the notice window's
# first batches fail them, and a later one (about 60 s in) completes the week, which the program
# greets with a system sound.
TASK_CALENDAR_EDITION = 2
# What the program tells when each sound or event of the span starts.
TASK_SOUNDS = (("chime_s", "clock chimes:"), ("notice_s", "notice sounds:"), ("alarm_s", "alarm sounds"),
               ("system_s", "system sound:"), ("panel_s", "terminal restart:"))


def late_calendar_pages(source, work):
    """A copy of the fixture sites' pages whose calendar day pages come with the edition
    TASK_CALENDAR_EDITION (a page "X" served as "X.<edition>")."""
    sites = os.path.join(source, "tools", "fixture-sites")
    pages = os.path.join(work, "late-calendar", "pages")
    if not os.path.isdir(pages):
        shutil.copytree(os.path.join(sites, "pages"), pages)
        # The sites' hosts are read beside their pages.
        shutil.copy(os.path.join(sites, "hosts"), os.path.dirname(pages))
        calendar = os.path.join(pages, "calendar-a", "calendar")
        for name in os.listdir(calendar):
            if not name.rsplit(".", 1)[-1].isdigit():
                os.rename(os.path.join(calendar, name), os.path.join(calendar, f"{name}.{TASK_CALENDAR_EDITION}"))
    return pages


# Where a thread sleeps when it sleeps on a timer of its own (a Sleep inside its work), not in a
# wait for something to come.
TIMED_SLEEP = ("hrtimer_nanosleep", "do_nanosleep", "clock_nanosleep")


def ui_sampler(pid):
    """Reads the UI thread (the process's first) as it is now: (monotonic time, its time on a
    processor so far in ns, its voluntary context switches, whether it is running or waiting for
    a processor, whether it sleeps on a timer of its own); None once it is gone. Files kept open:
    a read costs a few microseconds."""
    fds = [os.open(f"/proc/{pid}/task/{pid}/{name}", os.O_RDONLY) for name in ("schedstat", "status", "wchan")]

    def read():
        at = time.monotonic()
        try:
            ran = int(os.pread(fds[0], 256, 0).split()[0])
            status = os.pread(fds[1], 4096, 0).decode()
            where = os.pread(fds[2], 256, 0).decode()
        except (OSError, ValueError, IndexError):
            return None
        state = status.split("State:", 1)[1].split()[0] if "State:" in status else "?"
        slept = int(status.split("voluntary_ctxt_switches:", 1)[1].split()[0])
        return at, ran, slept, state == "R", state != "R" and where.startswith(TIMED_SLEEP)

    def close():
        for fd in fds:
            os.close(fd)
    return read, close


def ui_tasks(samples):
    """The UI thread's tasks in its samples, each a stretch from a wake to the next sleep (a
    voluntary context switch): (when, wall ms, processor ms). A stretch runs over every interval
    between samples in which the thread did not sleep and either ran or waited for a processor at
    both ends; an interval it woke in counts what it ran there, as do the intervals next to the
    stretch in which it slept. A task that fits in one interval counts what the thread ran in it.
    A sleep on a timer of the thread's own (a Sleep in its work) does not end a task: the thread
    answers nothing meanwhile, as if it ran."""
    n = len(samples)
    ran = [0.0] + [(samples[i][1] - samples[i - 1][1]) / 1e6 for i in range(1, n)]
    held = [s[4] for s in samples]
    runnable = [s[3] or s[4] for s in samples]
    inside = [False] + [held[i - 1] or held[i] or (samples[i][2] == samples[i - 1][2] and
                                                   (ran[i] > 0 or (runnable[i - 1] and runnable[i])))
                        for i in range(1, n)]
    tasks, i = [], 1
    while i < n:
        if not inside[i]:
            if ran[i] > 0:
                tasks.append((samples[i - 1][0], ran[i], ran[i]))
            i += 1
            continue
        a = i
        while i < n and inside[i]:
            i += 1
        b = i - 1
        span = (samples[b][0] - samples[a][0]) * 1000
        if runnable[a - 1]:  # already under way at the stretch's first sample
            span += (samples[a][0] - samples[a - 1][0]) * 1000 + (ran[a - 1] if a > 1 else 0.0)
        else:  # woke within the first interval
            span += ran[a]
        after = ran[b + 1] if b + 1 < n else 0.0
        tasks.append((samples[a - 1][0], span + after,
                      sum(ran[a:b + 1]) + after + (ran[a - 1] if runnable[a - 1] and a > 1 else 0.0)))
    return tasks


def longest_task(build, root, work, at_s, pages):
    """The program at rest with its clock striking `at_s` into the hour TASK_CHIME_AFTER_S in, a
    notice ringing, the alarm sounding, a system sound (the calendar's week complete) and the
    terminal started again with a panel closed (sites of its own that bring member news and the
    calendar late, a terminal whose feed stops and which then hangs), its UI thread read
    every TASK_STEP_S from REST_WARMUP_S to TASK_SPAN_S: its longest task, when each sound or
    event was told, and how closely the thread was read."""
    sites_proc, sites = serve_sites(build, os.path.join(work, f"sites-{at_s}"), TASK_EDITION_S, pages)
    lines, samples = [], []
    try:
        t0 = time.monotonic()
        proc = start(build, root, sites + [f"terminal.stall-after={TASK_STALL_AFTER_S}",
                                           f"terminal.hang-after={TASK_HANG_AFTER_S}",
                                           "terminal.market-watch=closed"],
                     env=chime_env(TASK_CHIME_AFTER_S, at_s))
        reader = drain(proc, lines)
        try:
            time.sleep(max(0.0, t0 + REST_WARMUP_S - time.monotonic()))
            if proc.poll() is None:
                read, close = ui_sampler(proc.pid)
                try:
                    while time.monotonic() - t0 < TASK_SPAN_S and (s := read()) is not None:
                        samples.append(s)
                        time.sleep(TASK_STEP_S)
                finally:
                    close()
        finally:
            stop(proc)
            reader.join(timeout=5)
    finally:
        sites_proc.terminate()
        sites_proc.wait()
    if len(samples) < 2:
        return None
    tasks = ui_tasks(samples)
    when, wall, cpu = max(tasks, key=lambda t: t[1], default=(t0, 0.0, 0.0))
    # On a busy machine the longest in wall time can be the thread waiting for a processor: the
    # longest on a processor is the program's own work.
    busiest = max(tasks, key=lambda t: t[2], default=(t0, 0.0, 0.0))
    told = {key: next((at - t0 for at, l in lines if mark in l), None) for key, mark in TASK_SOUNDS}
    gaps = [b[0] - a[0] for a, b in zip(samples, samples[1:])]
    return {"longest_ms": wall, "longest_cpu_ms": cpu, "at_s": when - t0,
            "most_cpu_ms": busiest[2], "most_cpu_wall_ms": busiest[1], "most_cpu_at_s": busiest[0] - t0,
            **told,
            "told_near": [l.strip() for at, l in lines if abs(at - when) < 1.0 and "quotes read:" not in l][:3],
            "tasks": len(tasks), "samples": len(samples), "step_ms": TASK_STEP_S * 1000,
            "median_gap_ms": statistics.median(gaps) * 1000, "longest_gap_ms": max(gaps) * 1000,
            "span_s": [REST_WARMUP_S, samples[-1][0] - t0], "load": os.getloadavg()[0]}


def browser_alone(build, windows, window_s, what=("pages", "--pages", "10")):
    """The browser alone (chromium_floor `what`: by default drawing ten panel-size pages, each
    changed once a second), weighed as the program is after REST_WARMUP_S; the driver's own share apart."""
    t0 = time.monotonic()
    proc = subprocess.Popen([f"{build}/{FLOOR}", *what], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    try:
        ready = proc.stdout.readline()
        if not ready.startswith("ready"):
            print(f"program bench: the browser alone did not start: {proc.stderr.read()}", file=sys.stderr)
            return None
        time.sleep(max(0.0, t0 + REST_WARMUP_S - time.monotonic()))
        return cpu_windows(proc.pid, windows, window_s, ui_thread=False) if proc.poll() is None else None
    finally:
        stop(proc)


DAY_STEP_S = 10
# The pages load, the notice window's first downloads come and the renderers' heaps find their
# size: readings before this share of the run are not fitted.
DAY_WARMUP_FRACTION = 1 / 6


def private_kb(pid):
    return rollup_kb(pid, "Private_Dirty:")


def is_renderer(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return b"--type=renderer" in f.read()
    except OSError:
        return False


def browser_parts(root, browser_root=None):
    """The private memory in MB of `root` itself, of the renderers under `browser_root` (root's
    tree by default) and of that whole browser; the renderers' process ids."""
    tree = descendants(browser_root or root)
    others = [p for p in tree if p != root]
    renderers = [p for p in others if is_renderer(p)]
    return {"own_MB": private_kb(root) / 1024.0,
            "renderers_MB": sum(private_kb(p) for p in renderers) / 1024.0,
            "browser_MB": sum(private_kb(p) for p in others) / 1024.0}, renderers


def growth(points):
    """The least-squares slope of (seconds, MB) readings, in MB an hour; None under 3 readings."""
    if len(points) < 3:
        return None
    n = len(points)
    mt = sum(t for t, _ in points) / n
    mv = sum(v for _, v in points) / n
    var = sum((t - mt) ** 2 for t, _ in points)
    return sum((t - mt) * (v - mv) for t, v in points) / var * 3600.0 if var else None


def trading_day(build, root, sites, minutes):
    """The program and the browser alone side by side for `minutes`, each read every DAY_STEP_S:
    each part's growth an hour over the readings after the warm-up, with the readings."""
    seconds = minutes * 60.0
    t0 = time.monotonic()
    proc = start(build, root, sites)
    lines = []
    reader = drain(proc, lines)
    alone = subprocess.Popen([f"{build}/{FLOOR}", "pages", "--pages", "10"], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    ready = alone.stdout.readline()
    alone_browser = int(ready.split()[1]) if ready.startswith("ready") else None
    if alone_browser is None:
        print(f"program bench: day: the browser alone did not start: {alone.stderr.read()}", file=sys.stderr)
    readings = []
    renderers = {"program": set(), "alone": set()}
    try:
        next_at = t0
        while time.monotonic() - t0 < seconds and proc.poll() is None:
            at = time.monotonic() - t0
            mine, r1 = browser_parts(proc.pid)
            reading = {"s": at, "program": mine}
            renderers["program"].update(r1)
            if alone_browser is not None and alone.poll() is None:
                reading["alone"], r2 = browser_parts(alone.pid, alone_browser)
                renderers["alone"].update(r2)
            readings.append(reading)
            print(f"program bench: day at {at:.0f} s: program {mine['own_MB']:.1f} MB, its renderers "
                  f"{mine['renderers_MB']:.1f} MB, its browser {mine['browser_MB']:.1f} MB"
                  + (f"; the browser alone's renderers {reading['alone']['renderers_MB']:.1f} MB, its browser "
                     f"{reading['alone']['browser_MB']:.1f} MB" if "alone" in reading else "")
                  + f" (load {os.getloadavg()[0]:.2f})", file=sys.stderr)
            next_at += DAY_STEP_S
            time.sleep(max(0.0, next_at - time.monotonic()))
        ended = proc.poll()
    finally:
        stop(proc)
        stop(alone)
        reader.join(timeout=5)
    warm = seconds * DAY_WARMUP_FRACTION
    fitted = [r for r in readings if r["s"] >= warm]
    out = {"minutes": minutes, "step_s": DAY_STEP_S, "warmup_s": warm, "readings": len(readings),
           "fitted": len(fitted), "span_s": [fitted[0]["s"], fitted[-1]["s"]] if fitted else None,
           "ended_early": ended is not None, "load": os.getloadavg()[0],
           "renderer_processes": {k: len(v) for k, v in renderers.items()},
           "panels_opened": next((int(l.rsplit(":", 1)[1]) for _, l in reversed(lines) if "panels opened:" in l), None)}
    for who in ("program", "alone"):
        for part in ("own_MB", "renderers_MB", "browser_MB"):
            points = [(r["s"], r[who][part]) for r in fitted if who in r]
            key = f"{who}_{part[:-3]}"
            out[key + "_MB_per_h"] = growth(points)
            out[key + "_MB"] = [points[0][1], points[-1][1]] if points else None
    out["samples"] = [[round(r["s"]), round(r["program"]["own_MB"], 1), round(r["program"]["renderers_MB"], 1),
                       round(r["alone"]["renderers_MB"], 1) if "alone" in r else None] for r in readings]
    return out


def say_windows(name, result):
    """Each window of an at-rest case, for the log."""
    if result is None:
        print(f"program bench: {name}: not measured", file=sys.stderr)
        return
    for w in result["windows"]:
        events = ", ".join(f"{n} x {e}" for e, n in (w.get("events") or {}).items())
        print(f"program bench: {name}, {w['from_s']:.0f}-{w['to_s']:.0f} s: whole {w['whole_pct']:.3f} %, "
              f"program {w['root_pct']:.3f} %, others {w['others_pct']:.3f} %, machine busy "
              f"{w['machine_busy_cores']:.1f}, load {w['load']:.2f}" + (f"; {events}" if events else ""),
              file=sys.stderr)


def main():
    args = sys.argv[1:]
    if len(args) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    build, out = os.path.abspath(args[0]), args[1]
    runs, seconds, rest_windows, rest_window = 5, 120.0, 5, 30.0
    only = [args[k + 1] for k, a in enumerate(args[:-1]) if a == "--only"] or ["startup", "memory"]
    if "--runs" in args:
        runs = int(args[args.index("--runs") + 1])
    if "--weigh-seconds" in args:
        seconds = float(args[args.index("--weigh-seconds") + 1])
    if "--rest-windows" in args:
        rest_windows = int(args[args.index("--rest-windows") + 1])
    if "--rest-window" in args:
        rest_window = float(args[args.index("--rest-window") + 1])
    day_minutes = 30.0
    if "--day-minutes" in args:
        day_minutes = float(args[args.index("--day-minutes") + 1])
    source = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    work = tempfile.mkdtemp(prefix="pennant-program-bench-")
    report = {"load_before": os.getloadavg(), "cpus": os.cpu_count()}
    sites_proc, sites = serve_sites(build, os.path.join(work, "sites"))
    try:
        # 10 panels also on two of the processors, as on a small laptop.
        cases = (("startup_10", 10, ()), ("startup_2", 2, ()),
                 ("startup_10_2cpu", 10, ("taskset", "-c", "0,1"))) if "startup" in only else ()
        if not shutil.which("taskset") or (os.cpu_count() or 1) < 2:
            cases = tuple(c for c in cases if not c[2])
        # The floor's runs go between those of the 10-panel start-up that is held against it.
        if "floor" in only and not cases:
            report["floor"] = floor(build, runs)
        for key, panels, prefix in cases:
            root = os.path.join(work, f"machine-{key}")
            prepare(build, source, root, panels)
            with_floor = "floor" in only and key == "startup_10"
            report[key], floor_report = startup(build, root, panels, sites, runs, prefix, with_floor)
            if with_floor:
                report["floor"] = floor_report
        if "memory" in only:
            root = os.path.join(work, "machine-weighed")
            prepare(build, source, root, 10, clock=True)
            peak, samples = weigh(build, root, sites, seconds)
            print(f"program bench: memory every {SAMPLE_S * 1000:.0f} ms (s: total/program MB): "
                  + " ".join(f"{t:.1f}:{v:.0f}/{p:.0f}" for t, v, p in samples), file=sys.stderr)
            if peak is not None:
                report["memory_10"] = peak
        if "rest" in only:
            for name, panels, notices in (("rest_10", 10, True), ("rest_0", 0, False)):
                root = os.path.join(work, f"machine-{name}")
                prepare(build, source, root, panels, notices=notices)
                result, lines = at_rest(build, root, sites, rest_windows, rest_window)
                say_windows(name, result)
                print(f"program bench: {name}: the program said last:\n" + "".join(lines[-40:]), file=sys.stderr)
                report[name] = result
            report["rest_browser_alone"] = browser_alone(build, rest_windows, rest_window)
            say_windows("the browser alone", report["rest_browser_alone"])
            report["rest_browser_undrawn"] = browser_alone(build, rest_windows, rest_window, ("board",))
            say_windows("the browser alone, undrawn, the board's page twice", report["rest_browser_undrawn"])
        if "day" in only:
            root = os.path.join(work, "machine-day")
            prepare(build, source, root, 10)
            report["day"] = trading_day(build, root, sites, day_minutes)
            print(f"program bench: day: " + json.dumps({k: v for k, v in report["day"].items() if k != "samples"}),
                  file=sys.stderr)
        if "chime" in only:
            report["chime_tasks"] = {}
            pages = late_calendar_pages(source, work)
            for name, at_s, setting in CHIMES:
                root = os.path.join(work, f"machine-chime-{at_s}")
                prepare(build, source, root, 10, clock=True, chimes=(setting,), sounds=True)
                result = longest_task(build, root, work, at_s, pages)
                print(f"program bench: the UI thread's longest task, {name}: {result}", file=sys.stderr)
                report["chime_tasks"][name] = result
    finally:
        sites_proc.terminate()
        sites_proc.wait()
        shutil.rmtree(work, ignore_errors=True)
    report["load_after"] = os.getloadavg()
    with open(out, "w") as f:
        json.dump(report, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
