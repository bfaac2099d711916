#!/usr/bin/env python3
"""Prints the speed table of one scripts/bench run from the JSON files of the bench programs.

    table.py DIR    DIR holds <program>.json (Google Benchmark's --benchmark_out)

Each row is a measured run against its baseline, the pair measured in the same run of the same
program and interleaved (run, baseline, run, baseline: bench/interleave.h): the ratio of their
times, the baseline's time, and the goal. A row with two sizes also shows linearity: how much
the time grew from the small size to the large one beside how much the size grew. Programs
without rows here have their runs listed by name and time after the table; programs that wrote
no results file (their own reporting) have the end of their output shown.
"""
import json
import os
import sys

# label, program, (run, baseline) at the other size, the same at the size shown, (other size,
# size shown), whether the times are per call (then the cost of n calls is the time times n),
# goal. Each (run, baseline) is one of the program's interleaved pairs.
ROWS = [
    ("trivial call via tane-webapi + worker / spawn /bin/true", "host_call",
     ("BM_CallThroughServerAndWorker/iterations:200", "BM_SpawnBinTrue/iterations:200"),
     ("BM_CallThroughServerAndWorker/iterations:400", "BM_SpawnBinTrue/iterations:400"),
     (200, 400), True, "<= 1.0"),
    ("  (the same, --workers exec)", "host_call",
     ("BM_CallThroughServerExecWorker/iterations:200", "BM_SpawnBinTrue/iterations:200"),
     ("BM_CallThroughServerExecWorker/iterations:400", "BM_SpawnBinTrue/iterations:400"),
     (200, 400), True, ""),
    ("trivial call over HTTPS / over plain HTTP, kept alive", "host_call",
     None, ("BM_CallOverHttpsKeptAlive/iterations:400", "BM_CallOverHttpKeptAlive/iterations:400"),
     None, True, "<= 1.2"),
    ("share list 5000, no extras, in process / lean read", "share_list",
     ("List/plain/1000", "PlainRead/plain/1000"), ("List/plain/5000", "PlainRead/plain/5000"),
     (1000, 5000), False, "<= 3"),
    ("share list 5000, every extra, in process / lean read", "share_list",
     ("List/every/1000", "PlainRead/every/1000"), ("List/every/5000", "PlainRead/every/5000"),
     (1000, 5000), False, "<= 6"),
    ("share list 1000, every extra, HTTP / lean read", "share_list",
     ("Http/every/5000", "PlainRead/every/5000"), ("Http/every/1000", "PlainRead/every/1000"),
     (5000, 1000), False, "<= 6 + 1 request"),
    ("share list 1000, every extra, HTTP / btrfs subvol list+qgroup show", "share_list",
     ("Http/every/5000", "BtrfsTools/5000"), ("Http/every/1000", "BtrfsTools/1000"),
     (5000, 1000), False, "<= 2"),
    ("share get, missing folder (error + log line) / bare req+answer", "entry_call",
     ("TableRow/share_get/iterations:20000", "Baseline/iterations:20000"),
     ("TableRow/share_get/iterations:40000", "Baseline/iterations:40000"),
     (20000, 40000), True, "<= 10"),
    ("share get, existing folder, every extra / bare req+answer", "entry_call",
     None, ("GetEvery/share_get", "Baseline/iterations:40000"), None, True, ""),
    ("share create, dir volume / mkdir + durable commit", "share_create",
     ("Create/dir/50", "MkdirCommit/dir/50"), ("Create/dir/100", "MkdirCommit/dir/100"),
     (50, 100), False, "<= 1.5"),
    ("  (the same / mkdir alone)", "share_create",
     ("Create/dir/50", "Mkdir/dir/50"), ("Create/dir/100", "Mkdir/dir/100"),
     (50, 100), False, ""),
    ("share create, btrfs / subvolume create", "share_create",
     ("Create/btrfs/50", "Subvol/btrfs/50"), ("Create/btrfs/100", "Subvol/btrfs/100"),
     (50, 100), False, ""),
    ("permission list_by_user 1000 / plain enumeration", "permission_list",
     ("Listing/ByUser/500", "PlainRead/shares_f/500"),
     ("Listing/ByUser/1000", "PlainRead/shares_f/1000"), (500, 1000), False, "<= 3"),
    ("permission list all 10000 / plain enumeration", "permission_list",
     ("Listing/ListAll/5000", "PlainRead/users_a/5000"),
     ("Listing/ListAll/10000", "PlainRead/users_a/10000"), (5000, 10000), False, ""),
    ("snapshot list 1000, every key / plain read", "snapshot",
     ("ListEvery/500", "PlainRead/500"), ("ListEvery/1000", "PlainRead/1000"),
     (500, 1000), False, "<= 2"),
    ("snapshot create 10000 files, platform call / bare btrfs snap", "snapshot",
     None, ("Create/10000files", "Btrfs/10000files"), None, False, ""),
    ("snapshot create 10000 files, method via worker / bare btrfs snap", "snapshot",
     None, ("Method/10000files", "Btrfs/10000files"), None, False, ""),
    ("clone of 1 GiB / clone of an empty folder", "share_clone",
     None, ("CloneLive/1GiB", "CloneLive/empty"), None, False, "<= 1.5"),
    ("restore of 1 GiB / restore of an empty folder", "share_clone",
     None, ("Restore/1GiB", "Restore/empty"), None, False, "<= 1.5"),
    ("copy clone 256 MiB / cp -a", "share_clone",
     None, ("CopyClone/256MiB", "CpA/256MiB"), None, False, ""),
    ("permission migration 100000 / bare xattr walk", "migration",
     None, ("Convert/100000", "BareWalk/100000"), None, False, ""),
    ("encrypted unlock+lock / bare gocryptfs mount+unmount", "crypto",
     None, ("Cycle/password", "Bare/mount"), None, False, "<= 1.5"),
    ("key export of 100 / one key-store verify", "keymanager",
     None, ("Key/export100", "Store/verify"), None, False, "< 20"),
    ("key-store clone of 100 / one verify", "keymanager",
     None, ("Store/clone100", "Store/verify"), None, False, "< 20"),
    ("key-store location change of 100 / one verify", "keymanager",
     None, ("Store/change_location100", "Store/verify"), None, False, "< 20"),
]

UNIT_MS = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}


def load(path):
    """(run name without "/real_time" -> (time in ms, error text or None), the pairs: (run,
    baseline) -> the program's pair entry). A run measured in several rounds keeps its
    first."""
    with open(path) as f:
        data = json.load(f)
    runs = {}
    if "memory" in data or "clients" in data:
        return data
    for b in data.get("benchmarks", []):
        if b.get("run_type", "iteration") != "iteration":
            continue
        name = b["name"].replace("/real_time", "").replace("/manual_time", "")
        ms = b.get("real_time", 0) * UNIT_MS.get(b.get("time_unit", "ns"), 1e-6)
        error = b.get("error_message") if b.get("error_occurred") else None
        runs.setdefault(name, (ms, error))
    pairs = {(p["run"], p["base"]): p for p in data.get("pairs", [])}
    return runs, pairs


def lookup(runs, name):
    """The run of that name, also when the program added an "/iterations:N" of its own."""
    if name in runs:
        return runs[name]
    for key, value in runs.items():
        if key.startswith(name + "/iterations:"):
            return value
    return None


def print_memory(prog, rows):
    """The worker's peak memory against its answer (bench_worker_memory)."""
    print("\nbench_%s: the worker's peak above its floor / the answer (goal <= 3):" % prog)
    print("  %-8s %12s %10s %10s %8s" % ("folders", "answer", "peak", "floor", "ratio"))
    for r in rows:
        if "error" in r:
            print("  %-8d %s" % (r["folders"], r["error"]))
            continue
        print("  %-8d %9.2f MB %7.1f MB %7.1f MB %8.2f" % (
            r["folders"], r["answer_bytes"] / 1e6, r["peak_kb"] / 1024.0, r["floor_kb"] / 1024.0,
            r["ratio"]))


def print_clients(prog, rows):
    """Calls at once from many clients against /bin/true spawns at the same concurrency
    (bench_clients)."""
    print("\nbench_%s: calls/s with N clients at once / /bin/true spawns/s at N, the same run" %
          prog)
    print("  %-34s %7s %9s %9s %7s %8s %8s %s" % ("call", "clients", "calls/s", "spawns/s",
                                                 "ratio", "p50 ms", "p99 ms", "goal"))
    for r in rows:
        if "error" in r:
            print("  %-34s %7d %s" % (r["call"], r["clients"], r["error"]))
            continue
        print("  %-34s %7d %9.0f %9.0f %7.2f %8.2f %8.2f %s" % (
            r["call"], r["clients"], r["calls_per_s"], r["spawns_per_s"], r["ratio"],
            r["p50_ms"], r["p99_ms"], r.get("goal", "")))


def main():
    out = sys.argv[1]
    results = {}
    for f in sorted(os.listdir(out)):
        if f.endswith(".json"):
            try:
                results[f[:-5]] = load(os.path.join(out, f))
            except (OSError, ValueError) as e:
                print("%s: unreadable results (%s)" % (f, e))
    fmt = "%-68s %8s %11s %-17s %s"
    print(fmt % ("benchmark (pairs interleaved in one run)", "ratio", "baseline", "goal",
                 "linearity (size x / time x)"))
    used = set()
    own = {p: r for p, r in results.items() if isinstance(r, dict)}
    for p in own:
        del results[p]
    for label, prog, small, large, sizes, per_call, goal in ROWS:
        if prog not in results:
            print(fmt % (label, "-", "-", goal, "bench_%s did not run" % prog))
            continue
        used.add(prog)
        runs, pairs = results[prog]
        pair = pairs.get(tuple(large))
        if pair is None or "error" in pair:
            why = pair["error"] if pair else "the pair was not measured"
            print(fmt % (label, "-", "-", goal, why))
            continue
        lin = ""
        other = pairs.get(tuple(small)) if small else None
        if other and "error" not in other and other["run_ms"] > 0:
            # From the smaller size to the larger.
            (ts, ss), (tl, sl) = sorted([(other["run_ms"], sizes[0]), (pair["run_ms"], sizes[1])],
                                        key=lambda x: x[1])
            grow = tl / ts * (sl / ss if per_call else 1)
            lin = "x%.1f / x%.2f" % (sl / ss, grow)
        print(fmt % (label, "%.2f" % pair["ratio"], "%.4g ms" % pair["base_ms"], goal, lin))
    for prog in sorted(set(results) - used):
        print("\nbench_%s (no row above):" % prog)
        for name, (ms, error) in results[prog][0].items():
            print("  %-52s %s" % (name, error or "%.4g ms" % ms))
    for prog, data in sorted(own.items()):
        if "memory" in data:
            print_memory(prog, data["memory"])
        if "clients" in data:
            print_clients(prog, data["clients"])
    for f in sorted(os.listdir(out)):
        prog = f[:-4]
        if f.endswith(".log") and prog not in results and prog not in own:
            with open(os.path.join(out, f), errors="replace") as log:
                lines = log.read().splitlines()
            print("\nbench_%s (its own report, last lines):" % prog)
            for line in lines[-12:]:
                print("  " + line)


if __name__ == "__main__":
    main()
