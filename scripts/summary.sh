# The test run's bookkeeping (source it). Every suite leaves its outcome in a
# results folder, and the summary judges a fixed list of expected suites from
# those files alone, so a suite that did not run cannot pass:
#   NAME.rc    the exit code, or a reason it did not run ("build failed: ...")
#   NAME.xml   the GoogleTest report (gtest suites)
#   NAME.log   its output (the last line of a check suite is shown)
# A gtest suite fails when its program was missing, it exited non-zero, wrote
# no report, a report that cannot be read, one with no tests or only skipped
# tests, or when its log holds a sanitizer report. A check suite fails unless
# it exited 0.

# Runs a GoogleTest program (or anything taking --gtest_output) as suite NAME.
# RUNNER (e.g. timeout 600 wine64) goes before the program; when
# ZELVAR_REPORT_PATH names a function, it turns the report's path into the one
# the program understands (Wine's programs want Z:\...).
zelvar_run_gtest() { # RESULTS NAME PROGRAM [RUNNER...]
  local results=$1 name=$2 program=$3; shift 3
  rm -f "$results/$name".{rc,xml,log}
  if [ ! -e "$program" ]; then echo "missing $program" >"$results/$name.rc"; return 1; fi
  local report=$results/$name.xml
  [ -n "${ZELVAR_REPORT_PATH:-}" ] && report=$("$ZELVAR_REPORT_PATH" "$report")
  "$@" "$program" --gtest_output="xml:$report" >"$results/$name.log" 2>&1
  local rc=$?
  echo "$rc" >"$results/$name.rc"
  return "$rc"
}

# Runs a command as check suite NAME: passed when it exits 0.
zelvar_run_check() { # RESULTS NAME COMMAND [ARG...]
  local results=$1 name=$2; shift 2
  rm -f "$results/$name".{rc,xml,log}
  "$@" >"$results/$name.log" 2>&1
  local rc=$?
  echo "$rc" >"$results/$name.rc"
  return "$rc"
}

# Records that suite NAME could not run, and why.
zelvar_mark_failed() { # RESULTS NAME REASON
  rm -f "$1/$2".{xml,log}
  echo "$3" >"$1/$2.rc"
}

# Prints one line per expected suite, the failing and skipped tests by name,
# and the summary line; returns 1 when anything failed. Suites are given as
# gtest:NAME or check:NAME.
zelvar_summary() { # RESULTS KIND:NAME...
  local results=$1; shift
  /usr/bin/python3 - "$results" "$@" <<'PY'
import os, re, sys
import xml.etree.ElementTree as ET

results, expected = sys.argv[1], sys.argv[2:]
passed = failed = 0
failing, skipped = [], []
SANITIZER = re.compile(rb"ERROR: (Address|Leak|Thread|Memory)Sanitizer|runtime error:")

def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None

def decoded(raw):
    # The Wine runs write GBK.
    try:
        return raw.decode("utf-8")
    except UnicodeDecodeError:
        return raw.decode("gbk", "replace")

def last_line(log):
    lines = [l for l in decoded(log or b"").splitlines() if l.strip()]
    return lines[-1].strip() if lines else ""

for entry in expected:
    kind, _, name = entry.partition(":")
    rc_text = read(os.path.join(results, name + ".rc"))
    log = read(os.path.join(results, name + ".log"))
    problems, line = [], ""
    rc = None
    if rc_text is None:
        problems.append("did not run")
    else:
        rc_text = rc_text.decode("utf-8", "replace").strip()
        if re.fullmatch(r"-?\d+", rc_text):
            rc = int(rc_text)
        else:
            problems.append(rc_text or "did not run")
    if kind == "gtest" and rc is not None:
        raw = read(os.path.join(results, name + ".xml"))
        tests = bad = 0
        if not raw:
            problems.append("no report")
        else:
            try:
                text = raw.decode("utf-8", "replace")
                root = ET.fromstring("".join(c for c in text if c in "\t\n\r" or ord(c) >= 0x20))
                cases = list(root.iter("testcase"))
                run_cases = [c for c in cases if c.get("status", "run") == "run"]
                for c in run_cases:
                    full = "%s.%s" % (c.get("classname"), c.get("name"))
                    if c.find("skipped") is not None or c.get("result") == "skipped":
                        skipped.append("%s: %s" % (name, full))
                    elif c.find("failure") is not None or c.find("error") is not None:
                        bad += 1
                        failing.append("%s: %s" % (name, full))
                    else:
                        tests += 1
                if not run_cases:
                    problems.append("report with no tests")
                elif tests == 0 and bad == 0:
                    problems.append("every test skipped")
            except (ET.ParseError, ValueError) as e:
                problems.append("unreadable report (%s)" % e)
        passed += tests
        failed += bad
        if bad:
            problems.append("%d failed" % bad)
        if rc != 0 and not bad:
            problems.append("exit code %d" % rc)
        if log and SANITIZER.search(log):
            problems.append("sanitizer report in the log")
        line = "%d passed" % tests
    elif kind == "check" and rc is not None:
        if rc != 0:
            problems.append("exit code %d" % rc)
        line = last_line(log)
    elif kind not in ("gtest", "check"):
        problems.append("unknown kind " + kind)
    if problems:
        # Failed tests are counted one by one above; anything else wrong with
        # the suite counts once.
        suite_problems = [p for p in problems if not re.fullmatch(r"\d+ failed", p)]
        if suite_problems:
            failed += 1
            failing.append("%s: %s" % (name, "; ".join(suite_problems)))
        print("  FAIL %-26s %s%s" % (name, "; ".join(problems), (" | " + line) if line else ""))
    else:
        if kind == "check":
            passed += 1
        print("  ok   %-26s %s" % (name, line))

for s in skipped:
    print("  skipped: " + s)
for f in failing:
    print("  failing: " + f)
print("TESTS: %d passed, %d failed, %d skipped; %d suites expected" % (passed, failed, len(skipped), len(expected)))
sys.exit(1 if failing else 0)
PY
}
