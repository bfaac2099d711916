#!/usr/bin/env python3
"""Prints the speed table of one scripts/bench run from the JSON files of the bench programs.

    table.py DIR    DIR holds <program>.json (Google Benchmark's --benchmark_out)

Each row is a measured run against its baseline run of the same program and size: the ratio of
their times, the baseline's time, and the goal. A row with two sizes also shows linearity: how
much the time grew from the small size to the large one beside how much the size grew.
Programs without rows here have their runs listed by name and time after the table; programs
that wrote no results file (their own reporting) have the end of their output shown.
"""
import json
import os
import sys

# label, program, (run, baseline) at the other size, the same at the size shown,
# (other size, size shown), whether the times are per call (then the cost of n calls is the
# time times n), goal.
ROWS = [
    ("trivial call via tane-webapi + worker / spawn /bin/true", "host_call",
     ("BM_CallThroughServerAndWorker/iterations:200", "BM_SpawnBinTrue/iterations:200"),
     ("BM_CallThroughServerAndWorker/iterations:400", "BM_SpawnBinTrue/iterations:400"),
     (200, 400), True, "<= 1.0"),
    ("  (the same, --workers exec)", "host_call",
     ("BM_CallThroughServerExecWorker/iterations:200", "BM_SpawnBinTrue/iterations:200"),
     ("BM_CallThroughServerExecWorker/iterations:400", "BM_SpawnBinTrue/iterations:400"),
     (200, 400), True, ""),
    ("share list 5000, no extras / PlainRead", "share_list",
     ("List/plain/1000", "PlainRead/plain/1000"), ("List/plain/5000", "PlainRead/plain/5000"),
     (1000, 5000), False, "<= 3"),
    ("share list 5000, every extra / PlainRead", "share_list",
     ("List/every/1000", "PlainRead/every/1000"), ("List/every/5000", "PlainRead/every/5000"),
     (1000, 5000), False, "<= 6"),
    ("share list 1000, every extra, HTTP / PlainRead", "share_list",
     ("Http/every/5000", "PlainRead/every/5000"), ("Http/every/1000", "PlainRead/every/1000"),
     (5000, 1000), False, "<= 6 + 1 request"),
    ("share get via gTable / bare request+answer", "entry_call",
     ("TableRow/share_get/iterations:20000", "Baseline/iterations:20000"),
     ("TableRow/share_get/iterations:40000", "Baseline/iterations:40000"),
     (20000, 40000), True, "<= 10"),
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
    ("snapshot create, 10000 files / bare btrfs snapshot", "snapshot",
     None, ("Create/10000files/iterations:20", "Btrfs/10000files/iterations:20"),
     None, False, ""),
    ("clone of 1 GiB / clone of an empty folder", "share_clone",
     None, ("CloneLive/1GiB/iterations:10", "CloneLive/empty/iterations:10"),
     None, False, "<= 1.5"),
    ("copy clone 256 MiB / cp -a", "share_clone",
     None, ("CopyClone/256MiB/iterations:3", "CpA/256MiB/iterations:3"), None, False, ""),
    ("permission migration 100000 / bare xattr walk", "migration",
     None, ("Convert/100000", "BareWalk/100000"), None, False, ""),
    ("encrypted unlock+lock / bare gocryptfs", "crypto",
     None, ("Cycle/password/iterations:12", "Bare/mount/iterations:12"), None, False, "<= 1.5"),
    ("key export of 100 / one key-store verify", "keymanager",
     None, ("Key/export100", "Store/verify"), None, False, "< 20"),
    ("key-store clone of 100 / one verify", "keymanager",
     None, ("Store/clone100", "Store/verify"), None, False, "< 20"),
    ("key-store location change of 100 / one verify", "keymanager",
     None, ("Store/change_location100", "Store/verify"), None, False, "< 20"),
]

UNIT_MS = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}


def load(path):
    """Run name (without "/real_time") -> (time in ms, error text or None)."""
    with open(path) as f:
        data = json.load(f)
    runs = {}
    for b in data.get("benchmarks", []):
        if b.get("run_type", "iteration") != "iteration":
            continue
        name = b["name"].replace("/real_time", "")
        ms = b.get("real_time", 0) * UNIT_MS.get(b.get("time_unit", "ns"), 1e-6)
        error = b.get("error_message") if b.get("error_occurred") else None
        runs[name] = (ms, error)
    return runs


def lookup(runs, name):
    """The run of that name, also when the program added an "/iterations:N" of its own."""
    if name in runs:
        return runs[name]
    for key, value in runs.items():
        if key.startswith(name + "/iterations:"):
            return value
    return None


def main():
    out = sys.argv[1]
    results = {}
    for f in sorted(os.listdir(out)):
        if f.endswith(".json"):
            try:
                results[f[:-5]] = load(os.path.join(out, f))
            except (OSError, ValueError) as e:
                print("%s: unreadable results (%s)" % (f, e))
    fmt = "%-54s %8s %11s %-17s %s"
    print(fmt % ("benchmark", "ratio", "baseline", "goal", "linearity (size x / time x)"))
    used = set()
    for label, prog, small, large, sizes, per_call, goal in ROWS:
        runs = results.get(prog)
        if runs is None:
            print(fmt % (label, "-", "-", goal, "bench_%s did not run" % prog))
            continue
        used.add(prog)
        a, b = lookup(runs, large[0]), lookup(runs, large[1])
        if not a or not b or a[1] or b[1] or b[0] <= 0:
            why = (a and a[1]) or (b and b[1]) or "a run is missing"
            print(fmt % (label, "-", "-", goal, why))
            continue
        lin = ""
        if small:
            c = lookup(runs, small[0])
            if c and not c[1] and c[0] > 0:
                # From the smaller size to the larger.
                (ts, ss), (tl, sl) = sorted([(c[0], sizes[0]), (a[0], sizes[1])], key=lambda x: x[1])
                grow = tl / ts * (sl / ss if per_call else 1)
                lin = "x%.1f / x%.2f" % (sl / ss, grow)
        print(fmt % (label, "%.2f" % (a[0] / b[0]), "%.4g ms" % b[0], goal, lin))
    for prog in sorted(set(results) - used):
        print("\nbench_%s (no row above):" % prog)
        for name, (ms, error) in results[prog].items():
            print("  %-52s %s" % (name, error or "%.4g ms" % ms))
    for f in sorted(os.listdir(out)):
        prog = f[:-4]
        if f.endswith(".log") and prog not in results:
            with open(os.path.join(out, f), errors="replace") as log:
                lines = log.read().splitlines()
            print("\nbench_%s (its own report, last lines):" % prog)
            for line in lines[-12:]:
                print("  " + line)


if __name__ == "__main__":
    main()
