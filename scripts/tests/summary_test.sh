#!/usr/bin/env bash
# The test run's summary on made-up results: each case sets up the results of
# one suite the way a run would leave them and checks the verdict and the
# text that must show. Run by scripts/test.sh; on its own:
#   bash scripts/tests/summary_test.sh
set -u
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../summary.sh"
work=$(mktemp -d /tmp/summary-test-XXXXXX)
trap 'rm -rf "$work"' EXIT

# A GoogleTest stand-in: writes the report given by FAKE_XML, prints FAKE_LOG
# and exits with FAKE_RC.
cat >"$work/fake_gtest" <<'SH'
#!/bin/sh
out=${1#--gtest_output=xml:}
[ -n "${FAKE_XML:-}" ] && printf '%s' "$FAKE_XML" >"$out"
printf '%s\n' "${FAKE_LOG:-}"
exit "${FAKE_RC:-0}"
SH
chmod +x "$work/fake_gtest"

report() { # TESTCASE-XML...
  printf '<?xml version="1.0"?><testsuites tests="%s" failures="0" disabled="0" errors="0">' "$#"
  printf '<testsuite name="S">%s</testsuite></testsuites>' "$(printf '%s' "$@")"
}
PASS='<testcase name="A" status="run" result="completed" classname="S"/>'
PASS2='<testcase name="B" status="run" result="completed" classname="S"/>'
FAIL='<testcase name="Broken" status="run" result="completed" classname="S"><failure message="x"/></testcase>'
SKIP='<testcase name="Later" status="run" result="skipped" classname="S"><skipped message="not here"/></testcase>'

# Each case: fills $R for a gtest suite "one" and a check suite "two".
case_all_good() { FAKE_XML=$(report "$PASS" "$PASS2") zelvar_run_gtest "$R" one "$work/fake_gtest"; zelvar_run_check "$R" two echo "two: done"; }
case_build_failed() { zelvar_mark_failed "$R" one "build failed: build/native.build.log"; zelvar_run_check "$R" two true; }
case_program_deleted() { zelvar_run_gtest "$R" one "$work/no_such_tests"; zelvar_run_check "$R" two true; }
case_suite_never_ran() { zelvar_run_check "$R" two true; }
case_empty_report() { FAKE_XML=$(report) zelvar_run_gtest "$R" one "$work/fake_gtest"; zelvar_run_check "$R" two true; }
case_empty_file() { FAKE_XML=' ' zelvar_run_gtest "$R" one "$work/fake_gtest"; zelvar_run_check "$R" two true; }
case_no_report() { FAKE_XML= zelvar_run_gtest "$R" one "$work/fake_gtest"; zelvar_run_check "$R" two true; }
case_unreadable_report() { FAKE_XML='<testsuites><testsuite' zelvar_run_gtest "$R" one "$work/fake_gtest"; zelvar_run_check "$R" two true; }
case_all_skipped() { FAKE_XML=$(report "$SKIP") zelvar_run_gtest "$R" one "$work/fake_gtest"; zelvar_run_check "$R" two true; }
case_some_skipped() { FAKE_XML=$(report "$PASS" "$SKIP") zelvar_run_gtest "$R" one "$work/fake_gtest"; zelvar_run_check "$R" two true; }
case_test_failed() { FAKE_XML=$(report "$PASS" "$FAIL") FAKE_RC=1 zelvar_run_gtest "$R" one "$work/fake_gtest"; zelvar_run_check "$R" two true; }
case_exit_code_only() { FAKE_XML=$(report "$PASS") FAKE_RC=3 zelvar_run_gtest "$R" one "$work/fake_gtest"; zelvar_run_check "$R" two true; }
case_sanitizer() { FAKE_XML=$(report "$PASS") FAKE_LOG='x.cpp:3:5: runtime error: signed integer overflow' zelvar_run_gtest "$R" one "$work/fake_gtest"; zelvar_run_check "$R" two true; }
case_check_failed() { FAKE_XML=$(report "$PASS") zelvar_run_gtest "$R" one "$work/fake_gtest"; zelvar_run_check "$R" two sh -c 'echo "smoke32: FAILED (no tray icon)"; exit 1'; }

# case | expected exit of the summary | text the summary must show
cases=(
  "all_good|0|TESTS: 3 passed, 0 failed, 0 skipped"
  "build_failed|1|failing: one: build failed: build/native.build.log"
  "program_deleted|1|failing: one: missing $work/no_such_tests"
  "suite_never_ran|1|failing: one: did not run"
  "empty_report|1|failing: one: report with no tests"
  "empty_file|1|failing: one: unreadable report"
  "no_report|1|failing: one: no report"
  "unreadable_report|1|failing: one: unreadable report"
  "all_skipped|1|skipped: one: S.Later"
  "all_skipped|1|failing: one: every test skipped"
  "some_skipped|0|skipped: one: S.Later"
  "test_failed|1|failing: one: S.Broken"
  "test_failed|1|TESTS: 2 passed, 1 failed"
  "exit_code_only|1|failing: one: exit code 3"
  "sanitizer|1|failing: one: sanitizer report in the log"
  "check_failed|1|exit code 1 | smoke32: FAILED (no tray icon)"
)

status=0
for c in "${cases[@]}"; do
  IFS='|' read -r name want_rc want_text <<<"$c"
  R=$work/$name; rm -rf "$R"; mkdir -p "$R"
  "case_$name" >/dev/null 2>&1
  out=$(zelvar_summary "$R" gtest:one check:two); rc=$?
  if [ "$rc" -ne "$want_rc" ] || ! grep -qF -- "$want_text" <<<"$out"; then
    echo "FAIL $name: exit $rc (want $want_rc), want the text: $want_text"; sed 's/^/    /' <<<"$out"; status=1
  else
    echo "ok   $name: $want_text"
  fi
done
[ "$status" -eq 0 ] && echo "summary_test: ${#cases[@]} cases passed" || echo "summary_test: FAILED"
exit "$status"
