#!/usr/bin/env python3
"""The backup chains of one benchmark run, program against client.

  chain_report.py RUN_DIR BACKUP_INFO

RUN_DIR holds ticks-client and ticks-program (the moment each chain began, in
microseconds, one per line), wire.events (bench/wire_clock.py), the stand-in's
statements.log and the drives d, e, f the backups went to. Every backup of the
run is read with BACKUP_INFO (the stand-in's own reader of its files): a file
it does not accept as a finished backup fails the report.

Prints, per measure, the median and spread of program and client, then
  RESULT CHAIN_P CHAIN_C ADDED_P ADDED_C     (medians, milliseconds)
Exit code 1 when a chain or a file cannot be accounted for.
"""
import datetime
import os
import statistics
import subprocess
import sys

run, backup_info = sys.argv[1], sys.argv[2]


def fail(why):
    sys.exit("chain report: " + why)


def log_lines():
    for line in open(os.path.join(run, "statements.log"), encoding="utf-8", errors="replace"):
        f = line.rstrip("\n").split("\t", 4)
        if len(f) == 5:
            yield f


def finished_backups(folder):
    """(end ms, host path) of every backup the server finished into X:\\FOLDER\\, in order."""
    rows = []
    for f in log_lines():
        if f[2] != "backup-commit":
            continue
        disk = f[4].replace("\\\\", "\\")
        if disk[3:].startswith(folder + "\\"):
            end = datetime.datetime.strptime(f[0], "%Y-%m-%dT%H:%M:%S.%f").timestamp() * 1000
            rows.append((end, os.path.join(run, "drives", disk[0].lower(), *disk[3:].split("\\"))))
    return rows


def read_backups(paths):
    """created ms of each file, through the stand-in's reader."""
    out = subprocess.run([backup_info] + [p.encode("gbk") for p in paths], stdout=subprocess.PIPE)
    created = {}
    for line in out.stdout.decode("gbk", "replace").splitlines():
        f = line.split("\t")
        if len(f) >= 6 and f[1] == "ok":
            created[f[0]] = int(f[3])
        else:
            fail("cannot read backup file " + " ".join(f))
    if out.returncode != 0 or len(created) != len(set(paths)):
        fail("the backup reader answered %d for %d files" % (out.returncode, len(paths)))
    return created


def wire_events():
    """Per connection: [(kind, us, is_backup)] in order."""
    conns = {}
    for line in open(os.path.join(run, "wire.events")):
        f = line.split()
        conns.setdefault(int(f[0]), []).append((f[1], int(f[2]), len(f) > 3 and f[3] == "backup"))
    return conns


def chains(who, conns):
    ticks = [int(t) for t in open(os.path.join(run, "ticks-" + who)).read().split()]
    files = finished_backups(who)
    if len(files) != 3 * len(ticks):
        fail("%s: %d finished backups for %d chains" % (who, len(files), len(ticks)))
    created = read_backups([p for _, p in files])
    out = []
    for i, tick in enumerate(ticks):
        # The chain's connection is the one whose next backup request follows the tick.
        first = min(((ev[1], c) for c, evs in conns.items() for ev in evs if ev[2] and ev[1] >= tick),
                    default=None)
        if first is None:
            fail("%s: no backup request after the tick of chain %d" % (who, i + 1))
        evs = [ev for ev in conns[first[1]] if ev[1] >= tick]
        starts, ends = [], []
        for k, ev in enumerate(evs):
            if ev[0] == "request" and ev[2] and len(starts) < 3:
                answer = next((a for a in evs[k + 1:] if a[0] == "answered"), None)
                if answer is None:
                    fail("%s: chain %d: a backup without its answer" % (who, i + 1))
                starts.append(ev[1])
                ends.append(answer[1])
        if len(starts) != 3:
            fail("%s: chain %d has %d backup requests on the wire" % (who, i + 1, len(starts)))
        us = lambda v: v / 1000.0
        inside = [(end - created[path]) for end, path in files[3 * i:3 * i + 3]]
        out.append({"lead": us(starts[0] - tick),
                    "gaps": us((starts[1] - ends[0]) + (starts[2] - ends[1])),
                    "work": us(sum(e - s for s, e in zip(starts, ends))),
                    "chain": us(ends[2] - tick),
                    "server": sum(inside)})
    return out


def spread(values):
    v = sorted(values)
    q = statistics.quantiles(v, n=4) if len(v) > 1 else [v[0], v[0], v[0]]
    return "%9.3f  [%.3f %.3f-%.3f %.3f]" % (statistics.median(v), v[0], q[0], q[2], v[-1])


conns = wire_events()
p, c = chains("program", conns), chains("client", conns)
print("  median and [min quartile-quartile max], ms, %d chains each" % len(p))
for k, what in (("lead", "tick to the first backup request"), ("gaps", "between backups (two gaps)"),
                ("work", "backup requests to their answers"), ("chain", "tick to the third answer"),
                ("server", "inside the backups (server, 1 ms)")):
    print("  %-35s program %s" % (what, spread([x[k] for x in p])))
    print("  %-35s client  %s" % ("", spread([x[k] for x in c])))
added = lambda cs: [x["lead"] + x["gaps"] for x in cs]
print("  %-35s program %s" % ("added: tick to first + the gaps", spread(added(p))))
print("  %-35s client  %s" % ("", spread(added(c))))
med = lambda cs, k: statistics.median(x[k] for x in cs)
print("RESULT %.3f %.3f %.3f %.3f" % (med(p, "chain"), med(c, "chain"),
                                      statistics.median(added(p)), statistics.median(added(c))))
