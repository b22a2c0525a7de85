# The test run's bookkeeping (source it). Every suite leaves its outcome in a
# results folder, and the summary judges a fixed list of expected suites from
# those files alone, so a suite that did not run cannot pass:
#   NAME.rc    the exit code, or a reason it did not run ("build failed: ...")
#   NAME.xml   the GoogleTest report (gtest suites)
#   NAME.log   its output (the last line of a check suite is shown)
#   NAME.time  how long it ran, in seconds
# A gtest suite fails when its program was missing, it exited non-zero, wrote
# no report, a report that cannot be read, one with no tests or only skipped
# tests, or when its log holds a sanitizer report. A check suite fails unless
# it exited 0. A skipped test, or a "SKIP name: reason" line in a check's
# output, fails the run unless its name is on the list of allowed skips
# (ZELVAR_ALLOWED_SKIPS, default tests/allowed-skips.txt).

# Runs a GoogleTest program (or anything taking --gtest_output) as suite NAME.
# RUNNER (e.g. timeout 600 wine64) goes before the program; when
# ZELVAR_REPORT_PATH names a function, it turns the report's path into the one
# the program understands (Wine's programs want Z:\...).
zelvar_run_gtest() { # RESULTS NAME PROGRAM [RUNNER...]
  local results=$1 name=$2 program=$3; shift 3
  rm -f "$results/$name".{rc,xml,log,time}
  if [ ! -e "$program" ]; then echo "missing $program" >"$results/$name.rc"; return 1; fi
  local report=$results/$name.xml started=$SECONDS
  [ -n "${ZELVAR_REPORT_PATH:-}" ] && report=$("$ZELVAR_REPORT_PATH" "$report")
  "$@" "$program" --gtest_output="xml:$report" >"$results/$name.log" 2>&1
  local rc=$?
  echo $((SECONDS - started)) >"$results/$name.time"
  echo "$rc" >"$results/$name.rc"
  return "$rc"
}

# Runs a command as check suite NAME: passed when it exits 0.
zelvar_run_check() { # RESULTS NAME COMMAND [ARG...]
  local results=$1 name=$2 started=$SECONDS; shift 2
  rm -f "$results/$name".{rc,xml,log,time}
  "$@" >"$results/$name.log" 2>&1
  local rc=$?
  echo $((SECONDS - started)) >"$results/$name.time"
  echo "$rc" >"$results/$name.rc"
  return "$rc"
}

# Records that suite NAME could not run, and why.
zelvar_mark_failed() { # RESULTS NAME REASON
  rm -f "$1/$2".{xml,log,time}
  echo "$3" >"$1/$2.rc"
}

# Sanitizer reports (ASan, LSan, UBSan, TSan, MSan) in the files given.
ZELVAR_SANITIZER_PATTERN='ERROR: (Address|Leak|Thread|Memory)Sanitizer|runtime error:|SUMMARY: UndefinedBehaviorSanitizer'

# The stand-in's own output (stderr.log, server.out) wherever the suites left
# it under DIR: prints each file holding a sanitizer report with its first
# such line; fails on any, and when there was no such file to read at all.
zelvar_scan_sanitizers() { # DIR
  local files=() f found=() line
  while IFS= read -r -d '' f; do files+=("$f"); done \
    < <(find "$1" -type f \( -name stderr.log -o -name server.out \) -print0 2>/dev/null)
  if [ "${#files[@]}" -eq 0 ]; then echo "no stand-in output (stderr.log, server.out) under $1"; return 1; fi
  for f in "${files[@]}"; do
    line=$(grep -a -m1 -E "$ZELVAR_SANITIZER_PATTERN" "$f") && found+=("${f#"$1"/}: $line")
  done
  if [ "${#found[@]}" -eq 0 ]; then echo "no sanitizer report in ${#files[@]} stand-in output files"; return 0; fi
  # The summary shows the last line: a file and its report.
  echo "sanitizer reports in ${#found[@]} of ${#files[@]} stand-in output files:"
  printf '%s\n' "${found[@]}"
  return 1
}

# Prints one line per expected suite with its time, the failing, skipped and
# disabled tests by name, and the summary line; returns 1 when anything
# failed. Suites are given as gtest:NAME or check:NAME.
zelvar_summary() { # RESULTS KIND:NAME...
  local results=$1; shift
  ZELVAR_ALLOWED_SKIPS=${ZELVAR_ALLOWED_SKIPS:-${ZELVAR_ROOT:-.}/tests/allowed-skips.txt} \
    /usr/bin/python3 - "$results" "$@" <<'PY'
import os, re, sys
import xml.etree.ElementTree as ET

results, expected = sys.argv[1], sys.argv[2:]
passed = failed = 0
failing, skipped, disabled = [], [], []
SANITIZER = re.compile(rb"ERROR: (Address|Leak|Thread|Memory)Sanitizer|runtime error:|SUMMARY: UndefinedBehaviorSanitizer")
# What a check script prints for a case it did not run.
SKIP_LINE = re.compile(r"^(?:SKIP|skip) ([^\s:]+): *(.*)$")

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

# The allowed skips: "NAME reason" a line; a name without a reason allows nothing.
allowed = {}
for l in decoded(read(os.environ["ZELVAR_ALLOWED_SKIPS"]) or b"").splitlines():
    l = l.strip()
    if l and not l.startswith("#"):
        name, _, reason = l.partition(" ")
        if reason.strip():
            allowed[name] = reason.strip()

def judge_skip(suite, test, why):
    """A skip on the list is shown; any other fails the suite. Returns 1 when it fails."""
    if test in allowed:
        skipped.append("%s: %s (allowed: %s)" % (suite, test, allowed[test]))
        return 0
    failing.append("%s: %s skipped, not an allowed skip (%s)" % (suite, test, why or "no reason given"))
    return 1

for entry in expected:
    kind, _, name = entry.partition(":")
    rc_text = read(os.path.join(results, name + ".rc"))
    log = read(os.path.join(results, name + ".log"))
    took = (read(os.path.join(results, name + ".time")) or b"").decode("ascii", "replace").strip()
    took = "%5s s" % took if took.isdigit() else "    - s"
    problems, line = [], ""
    rc = None
    bad = 0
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
        tests = 0
        if not raw:
            problems.append("no report")
        else:
            try:
                text = raw.decode("utf-8", "replace")
                root = ET.fromstring("".join(c for c in text if c in "\t\n\r" or ord(c) >= 0x20))
                cases = list(root.iter("testcase"))
                for c in cases:
                    if c.get("status", "run") != "run":
                        disabled.append("%s: %s.%s" % (name, c.get("classname"), c.get("name")))
                run_cases = [c for c in cases if c.get("status", "run") == "run"]
                skips = 0
                for c in run_cases:
                    full = "%s.%s" % (c.get("classname"), c.get("name"))
                    skip = c.find("skipped")
                    if skip is not None or c.get("result") == "skipped":
                        skips += 1
                        bad += judge_skip(name, full, skip.get("message", "").strip() if skip is not None else "")
                    elif c.find("failure") is not None or c.find("error") is not None:
                        bad += 1
                        failing.append("%s: %s" % (name, full))
                    else:
                        tests += 1
                if not run_cases:
                    problems.append("report with no tests")
                elif tests == 0 and skips == len(run_cases):
                    problems.append("every test skipped")
            except (ET.ParseError, ValueError) as e:
                problems.append("unreadable report (%s)" % e)
        passed += tests
        if rc != 0 and not bad:
            problems.append("exit code %d" % rc)
        if log and SANITIZER.search(log):
            problems.append("sanitizer report in the log")
        line = "%d passed" % tests
    elif kind == "check" and rc is not None:
        for l in decoded(log or b"").splitlines():
            m = SKIP_LINE.match(l.strip())
            if m:
                bad += judge_skip(name, m.group(1), m.group(2))
        if rc != 0:
            problems.append("exit code %d" % rc)
        line = last_line(log)
    elif kind not in ("gtest", "check"):
        problems.append("unknown kind " + kind)
    # Failed and unexpectedly skipped tests are counted one by one; anything
    # else wrong with the suite counts once.
    failed += bad
    if problems:
        failed += 1
        failing.append("%s: %s" % (name, "; ".join(problems)))
    if bad:
        problems.insert(0, "%d failed" % bad)
    if problems:
        print("  FAIL %-26s %s  %s%s" % (name, took, "; ".join(problems), (" | " + line) if line else ""))
    else:
        if kind == "check":
            passed += 1
        print("  ok   %-26s %s  %s" % (name, took, line))

for s in skipped:
    print("  skipped: " + s)
for d in disabled:
    print("  disabled: " + d)
for f in failing:
    print("  failing: " + f)
print("TESTS: %d passed, %d failed, %d skipped, %d disabled; %d suites expected"
      % (passed, failed, len(skipped), len(disabled), len(expected)))
sys.exit(1 if failing else 0)
PY
}
