#!/usr/bin/python3
"""The campaign's referee. It shares nothing with the program: it reads what a
person or the server could see (the activity log as the agent read it from the
window, the stand-in's statement log, the runner's record of the faults and of
the database's content, the backup files) and judges every line of the log.

  usage: referee.py --out DIR --standin PATH_OF_tds_standin

Prints the table, writes DIR/summary.json and DIR/verdicts.txt (one line per
tick with its judgement), exits 1 when a figure that must be 0 is not.
See docs/campaign.md for the rules; the stand-in's commit model is handled in
committed() below.
"""
import argparse
import bisect
import datetime
import hashlib
import json
import os
import re
import signal
import subprocess
import sys
import time

PERIOD_SLACK = 1.2          # s: a tick may come this much later than its period
BASE_HANG_BOUND = 45.0      # s: a chain with a reconnect (login timeout 15 s) and three backups
KEEPALIVE_BOUND = 130.0     # s: FreeTDS notices a vanished peer (40 s idle + probes), TCP backs off
COMMIT_GRACE = 1.0          # s: the stand-in's --commit-grace
CHECK_PORT = 14331


def log_time(text):
    return datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%S.%f").timestamp()


def unescape(text, table):
    out, i = [], 0
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            n = text[i + 1]
            if n == "x" and i + 3 < len(text):
                out.append(chr(int(text[i + 2:i + 4], 16)))
                i += 4
                continue
            if n == "u" and i + 5 < len(text):
                out.append("\ufffd")
                i += 6
                continue
            out.append(table.get(n, n))
            i += 2
            continue
        out.append(c)
        i += 1
    return "".join(out)


class Stmt:
    def __init__(self, t, conn, kind, outcome, text):
        self.t, self.conn, self.kind, self.outcome, self.text = t, conn, kind, outcome, text
        self.start = t     # set later: the previous line of the same connection
        self.path = None
        self.folder = None
        self.set_no = None  # its position in the backup file when committed
        self.committed = None
        low = text.lower()
        self.is_backup = (kind == "batch" or kind.startswith("rpc:")) and low.startswith("backup database")
        self.is_restore = (kind == "batch" or kind.startswith("rpc:")) and low.startswith("restore database")
        if self.is_backup:
            m = re.search(r"disk\s*=\s*N?'(.*)'\s*$", text, re.I | re.S)
            if m:
                self.path = m.group(1).replace("''", "'")
                self.folder = self.path[:1].lower()

    @property
    def ok(self):
        return self.outcome == "ok"


class Referee:
    def __init__(self, out, standin):
        self.out, self.standin = out, standin
        self.events = [json.loads(l) for l in open(self.p("events.jsonl"), encoding="utf-8") if l.strip()]
        self.begin = next(e for e in self.events if e["ev"] == "begin")
        self.period = self.begin["interval_s"]
        self.notes = []

    def p(self, *x):
        return os.path.join(self.out, *x)

    # ---- inputs ------------------------------------------------------------------
    def read_statement_log(self):
        self.stmts, self.lines = [], []
        last_by_conn = {}
        table = {"\\": "\\", "t": "\t", "r": "\r", "n": "\n"}
        for raw in open(self.p("statements.log"), encoding="utf-8", errors="replace"):
            parts = raw.rstrip("\n").split("\t", 4)
            if len(parts) < 5:
                continue
            t = log_time(parts[0])
            s = Stmt(t, int(parts[1]), parts[2], parts[3], unescape(parts[4], table))
            # Connection numbers start again at 1 after a restart of the stand-in.
            key = (self.standin_epoch(t), s.conn)
            s.start = last_by_conn.get(key, t)
            last_by_conn[key] = t
            s.key = key
            self.lines.append(s)
            if s.is_backup:
                self.stmts.append(s)
        # Each successful backup's set is committed or rolled back after its
        # statement's line, on the same connection, under the same path. A failed
        # backup rolls its set back before its own line is written.
        commits_by_path = {}
        for i, s in enumerate(self.lines):
            if not (s.is_backup and s.ok):
                continue
            for later in self.lines[i + 1:]:
                if later.key == s.key and later.kind in ("backup-commit", "backup-rollback") and \
                        later.text.lower() == s.path.lower():
                    s.committed = later.kind == "backup-commit" and later.ok
                    s.commit_t = later.t
                    break
            if s.committed:
                n = commits_by_path.get(s.path.lower(), 0) + 1
                commits_by_path[s.path.lower()] = n
                s.set_no = n

    def standin_epoch(self, t):
        starts = [e["t"] for e in self.events if e["ev"] == "standin-start"]
        return bisect.bisect_right(starts, t + 0.5)

    def read_agent(self):
        """Per run of the program: probes (send, answer) and log snapshots."""
        self.runs = []
        starts = [e for e in self.events if e["ev"] == "program-start"]
        kills = {e["run"]: e["t"] for e in self.events if e["ev"] == "program-killed"}
        for e in starts:
            self.runs.append({"run": e["run"], "start": e["t"], "end": kills.get(e["run"], float("inf")),
                              "pid": e["pid"], "texts": [], "probes": [], "gui": []})
        self.probes = []
        table = {"\\": "\\", "r": "\r", "n": "\n"}
        sent = None
        last = ""
        for raw in open(self.p("agent.log"), encoding="utf-8", errors="replace"):
            t_s, _, line = raw.rstrip("\n").partition("\t")
            t = float(t_s)
            verb, _, rest = line.partition(" ")
            if verb == "send":
                sent = t
            elif verb in ("text", "same", "fail"):
                if sent is not None:
                    self.probes.append((sent, t, verb != "fail"))
                run = self.run_at(t)
                if verb == "text":
                    last = unescape(rest, table)
                if verb != "fail" and run is not None:
                    run["texts"].append((sent if sent is not None else t, t, last))
                sent = None
            elif verb == "gui":
                run = self.run_at(t)
                if run is not None:
                    _, gdi, user = rest.split()
                    run["gui"].append((t, int(gdi), int(user)))
        if sent is not None:
            self.probes.append((sent, self.end_t(), False))

    def run_at(self, t):
        for r in self.runs:
            if r["start"] - 0.5 <= t <= r["end"] + 0.5:
                return r
        return None

    def end_t(self):
        return next((e["t"] for e in self.events if e["ev"] == "end"), time.time())

    def read_faults(self):
        self.faults = [e for e in self.events if e["ev"] == "fault"]
        self.versions = [e for e in self.events if e["ev"] == "version"]

    # ---- the log's lines -------------------------------------------------------
    def outcome_lines(self):
        """Every 备份成功/备份失败 line with the window in which it was written:
        after the answer to the probe before the one that first showed it."""
        pattern = re.compile(r"\r\n(?:([0-9年月日时分秒]+)备份成功|备份失败\r\n)")
        self.ticks = []
        self.pending_violations = 0
        for r in self.runs:
            prev_text, prev_ans, count = "", r["start"], 0
            r["armed"] = None
            r["lines"] = []
            for sent, ans, text in r["texts"]:
                if r["armed"] is None and text.startswith("连接数据库成功"):
                    r["armed"] = ans
                found = list(pattern.finditer(text))
                if not text.startswith(prev_text):
                    count = 0  # the start-up sequence replaced the text
                if len(found) - count >= 3:
                    # Our probe is a sent message, answered before any timer
                    # message once a chain returns; three new lines in one answer
                    # mean two ticks ran back to back after a chain: more than one
                    # tick was pending.
                    self.pending_violations += 1
                    self.notes.append("run %d: %d lines at once at %s" % (r["run"], len(found) - count, clock(ans)))
                for m in found[count:]:
                    tick = {"run": r["run"], "ok": m.group(0).endswith("备份成功"), "stamp": m.group(1),
                            "after": prev_ans, "seen": ans, "chain": []}
                    r["lines"].append(tick)
                    self.ticks.append(tick)
                count = len(found)
                prev_text, prev_ans = text, ans
            r["final_text"] = prev_text

    def assign_chains(self):
        """Gives each line the backup statements of its chain: those that finished
        after the line before it was seen and before it was seen itself; lines
        first seen together (a pending tick ran at once) split them where a
        chain begins anew with the first folder."""
        for r in self.runs:
            mine = [s for s in self.stmts if r["start"] <= s.t <= r["end"] + 1]
            groups = []
            for tick in r["lines"]:
                if groups and groups[-1][0]["seen"] == tick["seen"]:
                    groups[-1].append(tick)
                else:
                    groups.append([tick])
            i = 0
            for g in groups:
                items = []
                while i < len(mine) and mine[i].t <= g[0]["seen"]:
                    items.append(mine[i])
                    i += 1
                chains = split_chains(items)
                while len(chains) > len(g):
                    chains[0:2] = [chains[0] + chains[1]]
                # Fewer chains than lines: the missing ones sent nothing, which
                # only a failure can do; match from the last line backwards.
                left = len(chains)
                for k in range(len(g) - 1, -1, -1):
                    if left and (g[k]["ok"] or left > k):
                        left -= 1
                        g[k]["chain"] = chains[left]
                    else:
                        g[k]["chain"] = []
            r["stray"] = mine[i:]

    # ---- judgement ----------------------------------------------------------
    def windows(self, kinds=None):
        out = []
        for f in self.faults:
            if kinds and f["kind"] not in kinds:
                continue
            after = KEEPALIVE_BOUND if f["kind"] == "network-drop" else 1.0
            if f["kind"] in ("clock", "restore-open", "restore"):
                continue  # nothing of these may make a backup fail
            # "connect" and "pick" empty the database box until the user has
            # picked the database again (the list refresh resets the box).
            out.append((f["start"], f["end"] + after, f))
        return out

    def tick_window(self, tick):
        chain = tick["chain"]
        lo = tick["seen"] - self.period - PERIOD_SLACK
        if chain:
            lo = min(lo, chain[0].start)
        return max(lo, tick["after"] - self.period - PERIOD_SLACK), tick["seen"]

    def explain(self, tick):
        lo, hi = self.tick_window(tick)
        for s, e, f in self.windows():
            if s <= hi and e >= lo:
                return f["kind"]
        # A file of the same name written before (the clock went back) that a
        # kill left unfinished cannot take another set.
        for s in tick["chain"]:
            if s.outcome.startswith("error 3241"):
                return "name-collision"
        return None

    def server_event_near(self, t0, t1):
        for f in self.faults:
            if f["kind"] in ("kill-standin", "server-restart", "network-drop", "drop", "kill-program") and \
                    f["start"] <= t1 and f["end"] >= t0:
                return True
        return False

    def allowed_versions(self, s):
        """The contents the database may have had while the backup ran: a version
        may have been in force from its t0 until the next version's t1."""
        vs = self.versions
        allowed = set()
        for k, v in enumerate(vs):
            until = vs[k + 1]["t1"] if k + 1 < len(vs) else float("inf")
            if v["t0"] <= s.t and until >= s.start:
                allowed.add(v["sha"])
        return allowed

    def judge(self):
        self.false_successes = 0
        self.unexplained = 0
        self.excused = 0
        self.verdicts = []
        self.to_restore = []
        for tick in self.ticks:
            chain = tick["chain"]
            if tick["ok"]:
                three = finished_three(chain)
                if three is None:
                    self.false_successes += 1
                    tick["verdict"] = "FALSE SUCCESS: its chain did not finish three backups: %s" % describe(chain)
                    continue
                missing = [s for s in three if not s.committed]
                if missing:
                    if all(self.server_event_near(s.t, s.t + COMMIT_GRACE + 1.0) for s in missing):
                        self.excused += 1
                        tick["verdict"] = "success, set left uncommitted by a server-side fault within the grace"
                        continue
                    self.false_successes += 1
                    tick["verdict"] = "FALSE SUCCESS: set not committed: %s" % describe(missing)
                    continue
                tick["verdict"] = "success"
                tick["three"] = three
                self.to_restore.append(tick)
            else:
                why = self.explain(tick)
                if why:
                    tick["verdict"] = "failure explained by %s" % why
                else:
                    self.unexplained += 1
                    tick["verdict"] = "UNEXPLAINED FAILURE: %s" % describe(chain)

    def recoveries(self):
        """After each fault's end plus its bound, the first tick that starts
        later succeeds (or is explained by another fault). A late one is also
        an unexplained failure; this only counts them per fault."""
        checked = late = 0
        for s, e, f in self.windows():
            later = [t for t in self.ticks if self.tick_window(t)[0] > e]
            if not later:
                continue
            checked += 1
            first = later[0]
            if not first["ok"] and not first.get("verdict", "").startswith("failure explained"):
                late += 1
                self.notes.append("no recovery after %s ending %s" % (f["kind"], clock(f["end"])))
        return checked, late

    def restore_check(self):
        """Each file of a successful tick restores, byte for byte, to a content the
        database had while that backup ran (through a stand-in of its own)."""
        if not self.to_restore:
            return
        import pytds  # Debian's python3-tds
        data = self.p("check", "data")
        os.makedirs(data, exist_ok=True)
        env = dict(os.environ, LANG="zh_CN.GBK", LC_ALL="zh_CN.GBK")
        args = [self.standin, "--data", data, "--port", str(CHECK_PORT), "--browser-port", "0",
                "--ready-file", self.p("check", "ready")]
        for letter in "def":
            args += ["--drive", "%s=%s" % (letter.upper(), self.p("drives", letter))]
        if os.path.exists(self.p("check", "ready")):
            os.remove(self.p("check", "ready"))
        server = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
        try:
            for _ in range(300):
                if os.path.exists(self.p("check", "ready")):
                    break
                time.sleep(0.1)
            conn = pytds.connect(server="127.0.0.1", port=CHECK_PORT, user="sa", password="plumcart48203957",
                                 database="master", autocommit=True, login_timeout=30)
            cache = {}
            for tick in self.to_restore:
                for s in tick["three"]:
                    key = (s.path.lower(), s.set_no)
                    if key not in cache:
                        cache[key] = restore_sha(conn, s.path, s.set_no, os.path.join(data, "chk.mdf"))
                    got = cache[key]
                    if got not in self.allowed_versions(s):
                        self.false_successes += 1
                        tick["verdict"] = "FALSE SUCCESS: %s set %d restores to %s, not a content of its moment" % (
                            s.path, s.set_no, got[:12] if got else "nothing")
                        break
        finally:
            server.send_signal(signal.SIGTERM)
            server.wait()

    def lost_ticks(self):
        """Every tick the timer gave has its line: between two lines the window
        was free (answering) for at most one period plus slack."""
        busy = merge([(s, a) for s, a, _ in self.probes if a - s > 0.3])
        lost = 0
        for r in self.runs:
            end = min(r["end"], self.end_t())
            if r["armed"] is None:
                # Never connected: the reconnect timer retries every 30 s, so a
                # connection is due 30 s + a login timeout after the last fault.
                last_fault = max([e for s, e, _ in self.windows() if s <= end] + [r["start"]])
                due = max(r["start"], last_fault) + 30 + 16
                if end > due + self.period:
                    lost += int((end - due) / self.period)
                    self.notes.append("run %d never connected (%.0f s after its last fault)" % (r["run"], end - due))
                continue
            marks = [r["armed"]] + [t["seen"] for t in r["lines"]] + [end]
            for a, b in zip(marks, marks[1:]):
                free = (b - a) - overlap(busy, a, b)
                if free > self.period + PERIOD_SLACK:
                    n = int((free - PERIOD_SLACK) / self.period)
                    lost += n
                    self.notes.append("run %d: %d tick(s) missing between %s and %s" % (
                        r["run"], n, clock(a), clock(b)))
        self.lost = lost

    def overlapping_chains(self):
        """Within one run the program's backups follow one another: a chain never
        starts before the one before it has ended (its statements interleave)."""
        bad = 0
        for r in self.runs:
            for tick in r["lines"]:
                chain = tick["chain"]
                conns = {s.key for s in chain}
                for a, b in zip(chain, chain[1:]):
                    if b.start < a.t - 0.001 and b.key != a.key:
                        bad += 1
                        self.notes.append("overlap: %s and %s" % (describe([a]), describe([b])))
                del conns
        return bad

    def hangs(self):
        count = 0
        worst = 0.0
        for s, a, answered in self.probes:
            d = a - s
            if d <= BASE_HANG_BOUND:
                continue
            bound = BASE_HANG_BOUND
            for f in self.faults:
                if f["start"] <= a and f["end"] + KEEPALIVE_BOUND >= s:
                    k = f["kind"]
                    if k == "silence":
                        bound += f["end"] - f["start"] + 5
                    elif k == "network-drop":
                        bound += f["end"] - f["start"] + KEEPALIVE_BOUND
                    elif k in ("server-restart", "kill-standin", "refuse-logins"):
                        bound += f["end"] - f["start"] + 20
            worst = max(worst, d / bound)
            if d > bound:
                count += 1
                self.notes.append("hang: the window did not answer for %.1f s from %s (bound %.0f s)" % (
                    d, clock(s), bound))
        self.hang_count = count
        self.worst_block = max([a - s for s, a, _ in self.probes] or [0])

    def memory(self):
        rss = [e for e in self.events if e["ev"] == "rss"]
        after50 = None
        if len(self.ticks) >= 50:
            t50 = self.ticks[49]["seen"]
            run50 = self.ticks[49]["run"]
            after = [e for e in rss if e["t"] >= t50 and e["run"] == run50]
            after50 = after[0]["kib"] if after else None
            self.rss_run50 = run50
        end = rss[-1]["kib"] if rss else None
        return after50, end

    # ---- output ------------------------------------------------------------
    def main(self):
        self.read_statement_log()
        self.read_faults()
        self.read_agent()
        self.outcome_lines()
        self.assign_chains()
        self.judge()
        self.restore_check()
        self.lost_ticks()
        overlaps = self.overlapping_chains()
        self.lost += overlaps + self.pending_violations
        self.hangs()
        rss50, rss_end = self.memory()
        rec_checked, rec_late = self.recoveries()
        fault_counts = {}
        for f in self.faults:
            fault_counts[f["kind"]] = fault_counts.get(f["kind"], 0) + 1
        successes = sum(1 for t in self.ticks if t["ok"])
        with open(self.p("activity-log.txt"), "w", encoding="utf-8") as f:
            for r in self.runs:
                f.write("==== run %d ====\n%s\n" % (r["run"], r.get("final_text", "").replace("\r\n", "\n")))
        summary = {
            "seed": self.begin["seed"], "minutes": self.begin["minutes"], "ticks": len(self.ticks),
            "successes": successes, "failures": len(self.ticks) - successes, "faults": fault_counts,
            "false_successes": self.false_successes, "unexplained_failures": self.unexplained,
            "lost_ticks": self.lost, "hangs": self.hang_count,
            "rss_kib_after_50_ticks": rss50, "rss_kib_end": rss_end,
            "activity_log": self.p("activity-log.txt"), "statement_log": self.p("statements.log"),
            "drives": self.p("drives"),
        }
        with open(self.p("summary.json"), "w") as f:
            json.dump(summary, f, indent=1, ensure_ascii=False)
        with open(self.p("verdicts.txt"), "w", encoding="utf-8") as f:
            for t in self.ticks:
                f.write("run %d seen %s %s: %s\n" % (t["run"], clock(t["seen"]), "成功" if t["ok"] else "失败",
                                                      t.get("verdict", "?")))
            for n in self.notes:
                f.write("note: " + n + "\n")
        gui = [g for r in self.runs for g in r["gui"]]
        rows = [
            ("seed", summary["seed"]), ("minutes", summary["minutes"]), ("program runs", len(self.runs)),
            ("ticks", summary["ticks"]), ("successes", successes), ("failures", summary["failures"]),
            ("faults", ", ".join("%s %d" % kv for kv in sorted(fault_counts.items()))),
            ("false successes", self.false_successes), ("unexplained failures", self.unexplained),
            ("lost ticks", self.lost), ("hangs", self.hang_count),
            ("faults followed by a tick after their bound / of them failed", "%d / %d" % (rec_checked, rec_late)),
            ("successes excused (uncommitted set, server fault in grace)", self.excused),
            ("files restored and compared", sum(3 for t in self.to_restore)),
            ("longest unanswering window (s)", "%.1f" % self.worst_block),
            ("rss KiB after 50 ticks / end", "%s / %s" % (rss50, rss_end)),
            ("GDI/USER objects first / last", "%s / %s" % (gui[0][1:] if gui else None, gui[-1][1:] if gui else None)),
        ]
        w = max(len(k) for k, _ in rows)
        for k, v in rows:
            print("%-*s  %s" % (w, k, v))
        for n in self.notes[:20]:
            print("  " + n)
        bad = [t for t in self.ticks if t.get("verdict", "").startswith(("FALSE", "UNEXPLAINED"))]
        for t in bad[:10]:
            print("  run %d %s: %s" % (t["run"], clock(t["seen"]), t["verdict"]))
        print("summary: %s" % self.p("summary.json"))
        return 1 if (self.false_successes or self.unexplained or self.lost or self.hang_count) else 0


def split_chains(items):
    """Splits statements into chains: a chain starts with the first folder,
    unless that statement repeats the first folder right after it failed on a
    lost link (the program's one reconnect within a tick)."""
    chains = []
    for s in items:
        if chains and s.folder != "d":
            chains[-1].append(s)
            continue
        if chains and s.folder == "d":
            last = chains[-1][-1]
            retry = (not last.ok and not last.outcome.startswith("error") and last.folder == "d"
                     and len(chains[-1]) == 1 and s.start - last.t < 1.0)
            if retry:
                chains[-1].append(s)
                continue
        chains.append([s])
    return chains


def finished_three(chain):
    """The three backups (D, E, F in turn) a success line stands for, or None.
    A folder may show a failed attempt right before its good one: after a lost
    link the program reconnects and tries the same folder again, whichever of
    the three it was. The chain is read from its last start at the first
    folder that gives three (what came before belongs to a chain that was
    merged into this one); a failure not followed by its folder again, a
    folder missing or out of turn, or a failure after the last backup makes
    the line false."""
    for begin in range(len(chain) - 1, -1, -1):
        if chain[begin].folder != "d":
            continue
        three = finished_from(chain[begin:])
        if three is not None:
            return three
    return None


def finished_from(chain):
    three = []
    for k, s in enumerate(chain):
        if s.ok:
            three.append(s)
        elif k + 1 >= len(chain) or chain[k + 1].folder != s.folder:
            return None
    return three if "".join(s.folder or "?" for s in three) == "def" else None


def describe(stmts):
    if not stmts:
        return "no statement reached the server"
    return "; ".join("%s %s %s" % (clock(s.t), s.path or s.text[:40], s.outcome) for s in stmts)


def clock(t):
    return datetime.datetime.fromtimestamp(t).strftime("%H:%M:%S.%f")[:-3]


def merge(intervals):
    out = []
    for s, e in sorted(intervals):
        if out and s <= out[-1][1]:
            out[-1][1] = max(out[-1][1], e)
        else:
            out.append([s, e])
    return out


def overlap(merged, a, b):
    return sum(max(0.0, min(e, b) - max(s, a)) for s, e in merged)


def restore_sha(conn, path, set_no, mdf):
    cur = conn.cursor()
    try:
        cur.execute("RESTORE DATABASE chk FROM DISK = N'%s' WITH REPLACE, FILE = %d" % (
            path.replace("'", "''"), set_no))
        while cur.nextset():
            pass
    except Exception:
        return None
    with open(mdf, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


if __name__ == "__main__":
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True)
    ap.add_argument("--standin", required=True)
    a = ap.parse_args()
    sys.exit(Referee(os.path.abspath(a.out), a.standin).main())
