#!/usr/bin/python3
"""Runs one fault campaign: the stand-in, the program under wine64 and the
agent, and strikes faults drawn from the seed at moments drawn uniformly over
the run. Everything that happened is written to OUT for the referee:

  events.jsonl     one JSON object per line, times in seconds since the epoch
                   (this machine's real clock): program starts and kills, the
                   faults with their real start and end, the database's
                   content versions, memory samples, user actions
  agent.log        the agent's reports, "TIME<TAB>LINE"
  statements.log   the stand-in's statement log
  faults.txt       the stand-in's faults file (rewritten by atomic rename)

Run by scripts/campaign.sh inside a private network namespace, with the Wine
prefix, display and ODBC set-up already in the environment.
"""
import argparse
import hashlib
import json
import os
import random
import signal
import subprocess
import threading
import time

PORT = 14330
DB = "ZAVAZ"
DB_BYTES = 256 * 1024
# Backups run at this rate, so a backup takes a quarter of a second and a
# fault can land in its middle.
RATE = 1024 * 1024
INTERVAL_TEXT = "0.0005"  # hours: a tick every 1.8 s (a chain takes under 1 s)
INTERVAL_S = 1.8
LOGIN, PASSWORD = "sa", "plumcart48203957"
FOLDERS = {"d": "D:\\camp\\", "e": "E:\\camp\\", "f": "F:\\camp\\"}
FAKETIME_LIB = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1"

# Fault kinds with their relative weights and duration ranges in seconds.
KINDS = {
    "drop": 3, "error": 3, "disk-full": 3, "unwritable": 3, "refuse-logins": 2,
    "silence": 2, "server-restart": 2, "kill-standin": 2, "kill-program": 2,
    "network-drop": 2, "clock": 3, "restore-open": 2, "restore": 2,
    "connect": 2, "pick": 2,
}


class Campaign:
    def __init__(self, args):
        self.a = args
        self.out = os.path.abspath(args.out)
        self.rng = random.Random(args.seed)
        self.lock = threading.Lock()
        self.events = open(os.path.join(self.out, "events.jsonl"), "a", buffering=1)
        self.agent_log = open(os.path.join(self.out, "agent.log"), "a", buffering=1, encoding="utf-8")
        self.fault_lines = {}  # fault id -> faults-file line
        self.standin = None
        self.program = None
        self.run = 0
        self.agent = None
        self.cmd_id = 0
        self.ends_at = float("inf")
        self.cmd_done = {}
        self.user_busy = False
        self.restoring = False
        self.stop = False
        self.last_probe_answer = 0.0
        self.wine_env = dict(os.environ)
        self.wine_env.update(LANG="zh_CN.GBK", LC_ALL="zh_CN.GBK",
                             LD_PRELOAD=FAKETIME_LIB, FAKETIME_TIMESTAMP_FILE=self.path("faketime"),
                             FAKETIME_NO_CACHE="1", DONT_FAKE_MONOTONIC="1")
        self.native_env = dict(os.environ)
        self.native_env.update(LANG="zh_CN.GBK", LC_ALL="zh_CN.GBK")
        self.version = 0
        self.content_sha = None

    def path(self, *p):
        return os.path.join(self.out, *p)

    def event(self, **kv):
        kv.setdefault("t", time.time())
        with self.lock:
            self.events.write(json.dumps(kv, ensure_ascii=False) + "\n")

    # ---- the stand-in -------------------------------------------------
    def write_faults(self):
        tmp = self.path("faults.txt.new")
        with open(tmp, "w", encoding="utf-8") as f:
            f.write("rate %s %d\n" % (DB, RATE))
            for line in self.fault_lines.values():
                f.write(line + "\n")
        os.rename(tmp, self.path("faults.txt"))

    def start_standin(self):
        ready = self.path("standin", "ready")
        if os.path.exists(ready):
            os.remove(ready)
        drives = []
        for letter in "def":
            drives += ["--drive", "%s=%s" % (letter.upper(), self.path("drives", letter))]
        out = open(self.path("standin", "server.out"), "a")
        self.standin = subprocess.Popen(
            [self.a.standin, "--data", self.path("standin", "data"), "--port", str(PORT), "--browser-port", "0",
             "--log", self.path("statements.log"), "--faults", self.path("faults.txt"),
             "--ready-file", ready, "--seed", "%s:%d" % (DB, DB_BYTES)] + drives,
            stdout=out, stderr=subprocess.STDOUT, env=self.native_env)
        for _ in range(300):
            if os.path.exists(ready) or self.standin.poll() is not None:
                break
            time.sleep(0.1)
        if not os.path.exists(ready):
            raise SystemExit("the stand-in did not come up; see %s" % self.path("standin", "server.out"))
        self.event(ev="standin-start", pid=self.standin.pid)

    def kill_standin(self):
        self.standin.kill()
        self.standin.wait()
        self.event(ev="standin-killed")

    # ---- the database's content ------------------------------------------
    def mdf(self):
        return self.path("standin", "data", DB + ".mdf")

    def write_version(self):
        """A new content for the database, put in place by atomic rename (a
        backup reads the file it opened, so it copies one version whole)."""
        self.version += 1
        r = random.Random("%d/%d" % (self.a.seed, self.version))
        data = ("version %08d seed %d\n" % (self.version, self.a.seed)).encode() + r.randbytes(DB_BYTES - 64)
        data += b"\0" * (DB_BYTES - len(data))
        tmp = self.mdf() + ".campaign"
        with open(tmp, "wb") as f:
            f.write(data)
        t0 = time.time()
        os.rename(tmp, self.mdf())
        t1 = time.time()
        self.content_sha = hashlib.sha256(data).hexdigest()
        self.event(ev="version", t0=t0, t1=t1, sha=self.content_sha, source="writer")

    def watch_content(self):
        """Notices the content the user's restores put in place."""
        seen_at = time.time()
        while not self.stop:
            try:
                with open(self.mdf(), "rb") as f:
                    sha = hashlib.sha256(f.read()).hexdigest()
            except OSError:
                sha = None
            now = time.time()
            with self.lock:
                known = self.content_sha
            if sha and sha != known:
                with self.lock:
                    self.content_sha = sha
                self.event(ev="version", t0=seen_at, t1=now, sha=sha, source="observed")
            seen_at = now
            time.sleep(0.3)

    # ---- the agent and the program ---------------------------------------
    def wine(self, *args, **kw):
        return subprocess.Popen([os.environ["WINELOADER"]] + list(args), env=self.wine_env, **kw)

    def start_agent(self):
        self.agent = self.wine(self.a.agent, "watch", stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL)
        threading.Thread(target=self.read_agent, daemon=True).start()

    def read_agent(self):
        last_text = None
        for raw in self.agent.stdout:
            t = time.time()
            line = raw.decode("utf-8", "replace").rstrip("\r\n")
            if line.startswith("text "):
                self.last_probe_answer = t
                # An answer like the one before is written as "same": the log
                # of an hour's run would otherwise fill hundreds of megabytes.
                if line == last_text:
                    self.agent_log.write("%.3f\tsame\n" % t)
                    continue
                last_text = line
            self.agent_log.write("%.3f\t%s\n" % (t, line))
            if line.startswith("done "):
                parts = line.split(" ", 2)
                with self.lock:
                    self.cmd_done[parts[1]] = (t, parts[2] if len(parts) > 2 else "")

    def command(self, verb, arg=""):
        self.cmd_id += 1
        cid = str(self.cmd_id)
        self.agent.stdin.write(("%s %s %s\n" % (cid, verb, arg)).encode("utf-8"))
        self.agent.stdin.flush()
        return cid

    def write_settings(self):
        p = self.wine(self.a.agent, "settings", "127.0.0.1,%d" % PORT, LOGIN, PASSWORD,
                      FOLDERS["d"], FOLDERS["e"], FOLDERS["f"], INTERVAL_TEXT, DB)
        p.wait()

    def start_program(self):
        self.run += 1
        self.program = self.wine(self.a.program, cwd=os.path.dirname(self.a.program),
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.event(ev="program-start", run=self.run, pid=self.program.pid)

    def read_before_kill(self):
        """Lets the agent read the log once more, so no line dies with the window."""
        asked = time.time()
        for _ in range(30):
            if self.last_probe_answer > asked:
                return
            time.sleep(0.05)

    def kill_program(self):
        self.read_before_kill()
        self.event(ev="program-kill", run=self.run)
        self.program.kill()
        self.program.wait()
        self.event(ev="program-killed", run=self.run)
        self.program = None

    def sample_memory(self):
        while not self.stop:
            p = self.program
            if p is not None:
                try:
                    with open("/proc/%d/status" % p.pid, "rb") as f:
                        for line in f:
                            if line.startswith(b"VmRSS:"):
                                self.event(ev="rss", run=self.run, kib=int(line.split()[1]))
                except OSError:
                    pass
            time.sleep(2)

    # ---- network -----------------------------------------------------------
    def iptables(self, op):
        for chain, way in (("INPUT", "--dport"), ("OUTPUT", "--dport"), ("INPUT", "--sport"), ("OUTPUT", "--sport")):
            subprocess.run(["iptables", op, chain, "-p", "tcp", way, str(PORT), "-j", "DROP"], check=False)

    # ---- the schedule --------------------------------------------------------
    def schedule(self):
        total = self.a.minutes * 60.0
        start, end = 20.0, max(40.0, total - 100.0)
        # About one fault every 12 s on average (every 25 s in runs of over ten
        # minutes, which would otherwise spend most of their time blocked), at
        # moments uniform over time.
        count = max(4, int((end - start) / (12.0 if total <= 600 else 25.0)))
        only = [k for k in os.environ.get("ZELVAR_CAMPAIGN_KINDS", "").split(",") if k]
        kinds = [k for k, w in KINDS.items() for _ in range(w) if not only or k in only]
        cap = max(20.0, total / 6.0)
        plan = []
        for _ in range(count):
            kind = self.rng.choice(kinds)
            at = self.rng.uniform(start, end)
            p = {"kind": kind, "at": at}
            pct = self.rng.choice([0, 10, 20, 30, 50, 70, 90, 100])
            folder = self.rng.choice("def")
            if kind in ("drop", "error"):
                p.update(line="%s %s %d" % (kind, DB, max(pct, 10) if kind == "error" else pct),
                         hold=self.rng.uniform(1, 12))
            elif kind == "disk-full":
                p.update(line="disk-full %d %s" % (pct, FOLDERS[folder]), hold=self.rng.uniform(1, 15))
            elif kind == "unwritable":
                p.update(line="unwritable %s" % FOLDERS[folder], hold=self.rng.uniform(1, 15))
            elif kind == "refuse-logins":
                p.update(line="refuse-logins", hold=self.rng.uniform(1, 40))
            elif kind == "silence":
                p.update(line="pause %s %d %d" % (DB, pct, int(self.rng.uniform(5, min(240, cap * 2)))),
                         hold=self.rng.uniform(0.5, 4))
            elif kind == "server-restart":
                p.update(line="restart %s %d %d" % (DB, pct, int(self.rng.uniform(0, 60))), hold=20.0)
            elif kind == "kill-standin":
                p.update(down=self.rng.uniform(0, 30))
            elif kind == "kill-program":
                p.update(down=self.rng.uniform(1, 15))
            elif kind == "network-drop":
                p.update(hold=self.rng.uniform(5, min(180, cap)))
            elif kind == "clock":
                off = 0 if self.rng.random() < 0.3 else self.rng.choice([-1, 1]) * int(self.rng.uniform(60, 3600))
                p.update(offset=off)
            elif kind == "restore-open":
                p.update(hold=int(self.rng.uniform(3, 25)))
            elif kind == "restore":
                p.update(pick=self.rng.random())
            plan.append(p)
        plan.sort(key=lambda p: p["at"])
        with open(self.path("schedule.json"), "w") as f:
            json.dump({"seed": self.a.seed, "minutes": self.a.minutes, "faults": plan}, f, indent=1)
        return plan

    # ---- one fault ---------------------------------------------------------
    def strike(self, n, p):
        kind = p["kind"]
        t0 = time.time()
        rec = {"ev": "fault", "id": n, "kind": kind, "start": t0}
        if "line" in p:
            rec["line"] = p["line"]
            with self.lock:
                self.fault_lines[n] = p["line"]
                self.write_faults()
            if kind == "server-restart":
                down = int(p["line"].split()[3])
                fired = self.wait_restart(t0, p["hold"])
                rec["fired"] = fired
                with self.lock:
                    del self.fault_lines[n]
                    self.write_faults()
                # The server listens again once its downtime is over.
                rec["end"] = (fired + down if fired else time.time()) + 0.5
                if fired:
                    time.sleep(max(0.0, rec["end"] - time.time()))
            else:
                time.sleep(p["hold"])
                with self.lock:
                    del self.fault_lines[n]
                    self.write_faults()
                rec["end"] = time.time()
                if kind == "silence":
                    # A backup that began while the line stood stays silent that long.
                    rec["end"] += int(p["line"].split()[3]) + 1.0
        elif kind == "kill-standin":
            self.kill_standin()
            time.sleep(p["down"])
            self.start_standin()
            rec["end"] = time.time()
        elif kind == "kill-program":
            if self.program is None:
                return
            self.kill_program()
            rec["start"] = time.time()
            time.sleep(p["down"])
            self.start_program()
            rec["end"] = time.time()
        elif kind == "network-drop":
            self.iptables("-A")
            time.sleep(p["hold"])
            self.iptables("-D")
            rec["end"] = time.time()
        elif kind == "clock":
            tmp = self.path("faketime.new")
            with open(tmp, "w") as f:
                f.write("%+d\n" % p["offset"])
            os.rename(tmp, self.path("faketime"))
            rec.update(offset=p["offset"], end=time.time())
        else:
            if self.program is None or self.user_busy:
                return
            self.user_busy = True
            arg = ""
            if kind == "restore-open":
                verb, arg = "restore-open", str(p["hold"])
            elif kind == "restore":
                verb = "restore"
                names = sorted(os.listdir(os.fsencode(self.path("drives", "d", "camp"))))
                if not names:
                    self.user_busy = False
                    return
                name = names[int(p["pick"] * len(names))].decode("gbk", "replace")
                arg = FOLDERS["d"] + name
                self.restoring = True
            elif kind == "connect":
                verb = "connect"
            else:
                verb, arg = "pick", DB
            cid = self.command(verb, arg)
            rec.update(verb=verb, arg=arg)
            done = self.wait_done(cid)
            if done:
                rec.update(end=done[0], result=done[1])
            if kind == "connect" and done and not self.stop:
                # The connect button's list refresh empties the database box;
                # the user picks the database again, as after any connect.
                done = self.wait_done(self.command("pick", DB))
                if done:
                    rec.update(end=done[0], result=rec.get("result", "") + " / " + done[1])
            self.user_busy = False
            self.restoring = False
        if "end" in rec:
            self.event(**rec)

    def wait_done(self, cid):
        """The agent's answer to a command, or None once the run is over: an
        action still waiting then (a restore whose message box never came) does
        not keep the run from ending."""
        while not self.stop and time.time() < self.ends_at:
            with self.lock:
                done = self.cmd_done.get(cid)
            if done:
                return done
            time.sleep(0.1)
        return None

    def wait_restart(self, since, limit):
        """The time of the stand-in's restart line written after since, or 0."""
        deadline = time.time() + limit
        log = self.path("statements.log")
        while time.time() < deadline:
            with open(log, encoding="utf-8", errors="replace") as f:
                for line in f:
                    parts = line.split("\t")
                    if len(parts) >= 3 and parts[2] == "restart" and log_time(parts[0]) >= since - 0.01:
                        return log_time(parts[0])
            time.sleep(0.1)
        return 0.0

    # ---- the whole run -------------------------------------------------------
    def main(self):
        for letter in "def":
            os.makedirs(self.path("drives", letter), exist_ok=True)
        os.makedirs(self.path("standin", "data"), exist_ok=True)
        with open(self.path("faketime"), "w") as f:
            f.write("+0\n")
        self.write_faults()
        print("seed %d" % self.a.seed, flush=True)
        plan = self.schedule()
        self.start_standin()
        self.write_version()
        self.start_agent()
        self.write_settings()
        begin = time.time()
        self.event(ev="begin", interval_s=INTERVAL_S, minutes=self.a.minutes, seed=self.a.seed)
        self.start_program()
        threads = [threading.Thread(target=self.sample_memory, daemon=True),
                   threading.Thread(target=self.watch_content, daemon=True)]
        for th in threads:
            th.start()
        # The database's content changes every 5 to 20 s, never during a restore.
        next_version = begin + self.rng.uniform(5, 20)
        pending = list(enumerate(plan))
        running = []
        total = self.a.minutes * 60.0
        self.ends_at = begin + total + 60.0
        while time.time() - begin < total:
            now = time.time()
            if now >= next_version:
                if not self.restoring:
                    self.write_version()
                next_version = now + self.rng.uniform(5, 20)
            while pending and begin + pending[0][1]["at"] <= now:
                n, p = pending.pop(0)
                busy_process = p["kind"] in ("kill-standin", "kill-program") and any(
                    r[1] == p["kind"] and r[0].is_alive() for r in running)
                if busy_process:
                    continue
                th = threading.Thread(target=self.strike, args=(n, p), daemon=True)
                th.start()
                running.append((th, p["kind"]))
            time.sleep(0.05)
        for th, _ in running:
            th.join()
        self.read_before_kill()
        time.sleep(1.0)
        self.event(ev="end")
        self.stop = True
        if self.program is not None:
            self.kill_program()
        self.agent.stdin.close()
        try:
            self.agent.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.agent.kill()
        self.standin.send_signal(signal.SIGTERM)
        self.standin.wait()


def log_time(text):
    """Seconds since the epoch of a statement-log time (local time, ms)."""
    import datetime
    return datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%S.%f").timestamp()


if __name__ == "__main__":
    ap = argparse.ArgumentParser()
    ap.add_argument("--seed", type=int, required=True)
    ap.add_argument("--minutes", type=float, required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--standin", required=True)
    ap.add_argument("--program", required=True, help="unix path of the program's .exe")
    ap.add_argument("--agent", required=True, help="unix path of campaign_agent.exe")
    Campaign(ap.parse_args()).main()
