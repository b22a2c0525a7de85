#!/usr/bin/env python3
"""The demo's check of the files a run left: every backup the server finished
(and did not roll back) must be accepted by RESTORE VERIFYONLY on the server,
each drive must hold exactly the files the server finished there, and at least
two runs' worth.

  demo-check.py DEMO_DIR PORT PASSWORD

Prints "files: ..." and one "PROBLEM ..." line for each problem found.
"""
import os, sys, pytds
demo, port, password = sys.argv[1], int(sys.argv[2]), sys.argv[3]
committed, rolled = [], set()
for line in open(os.path.join(demo, "statements.log"), encoding="utf-8", errors="replace"):
    f = line.rstrip("\n").split("\t", 4)
    if len(f) == 5 and f[2] in ("backup-commit", "backup-rollback"):
        path = f[4].replace("\\\\", "\\")
        (committed.append(path) if f[2] == "backup-commit" else rolled.add(path))
committed = [p for p in committed if p not in rolled]
problems = []
per_drive = {d: 0 for d in "DEF"}
with pytds.connect(server="127.0.0.1", port=port, user="sa", password=password, database="master",
                   autocommit=True) as conn:
    cur = conn.cursor()
    for path in committed:
        per_drive[path[0].upper()] = per_drive.get(path[0].upper(), 0) + 1
        try:
            cur.execute("RESTORE VERIFYONLY FROM DISK = N'%s'" % path.replace("'", "''"))
            while cur.nextset():
                pass
            if not any("is valid" in str(m[1]) for m in cur.messages):
                problems.append("no 'valid' answer for " + path)
        except pytds.Error as e:
            problems.append("restore check refused %s: %s" % (path, e))
for d in "DEF":
    on_disk = len(os.listdir(os.path.join(demo, "backups", d.lower())))
    if on_disk != per_drive[d]:
        problems.append("%s:\\ holds %d files, the server finished %d backups there" % (d, on_disk, per_drive[d]))
    if per_drive[d] < 2:
        problems.append("%s:\\ has %d backups, not two runs' worth" % (d, per_drive[d]))
print("files: %s; %d accepted by RESTORE VERIFYONLY" % (
    ", ".join("%s:\\ %d" % (d, per_drive[d]) for d in "DEF"), len(committed) - len(problems)))
for p in problems:
    print("PROBLEM " + p)
