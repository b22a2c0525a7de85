#!/usr/bin/env bash
# The test run's verdict. Two tables:
# - the summary on made-up results: each case sets up the results of one suite
#   the way a run would leave them and checks the verdict and the text that
#   must show;
# - the wiring: scripts/test.sh itself, run on a copy of the scripts with a
#   fake cmake whose "builds" leave fake test programs, so a broken build, a
#   deleted program, an empty report, an unexpected skip, a fuzz target that
#   ran nothing or a sanitizer report in the stand-in's output must each turn
#   the real run red.
# Run by scripts/test.sh; on its own:
#   bash scripts/tests/summary_test.sh
set -u
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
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

printf '# test name, reason\nS.Allowed the machine has no such thing\nbrowser UDP 1434 taken\nS.NoReason\n' >"$work/allowed"
export ZELVAR_ALLOWED_SKIPS=$work/allowed

report() { # TESTCASE-XML...
  printf '<?xml version="1.0"?><testsuites tests="%s" failures="0" disabled="0" errors="0">' "$#"
  printf '<testsuite name="S">%s</testsuite></testsuites>' "$(printf '%s' "$@")"
}
PASS='<testcase name="A" status="run" result="completed" classname="S"/>'
PASS2='<testcase name="B" status="run" result="completed" classname="S"/>'
FAIL='<testcase name="Broken" status="run" result="completed" classname="S"><failure message="x"/></testcase>'
SKIP='<testcase name="Later" status="run" result="skipped" classname="S"><skipped message="not here"/></testcase>'
SKIP_OK='<testcase name="Allowed" status="run" result="skipped" classname="S"><skipped message="none"/></testcase>'
SKIP_NO_REASON='<testcase name="NoReason" status="run" result="skipped" classname="S"><skipped message=""/></testcase>'
OFF='<testcase name="DISABLED_Flaky" status="notrun" result="suppressed" classname="S"/>'

# Each case: fills $R for a gtest suite "one" and a check suite "two".
case_all_good() { FAKE_XML=$(report "$PASS" "$PASS2") zelvar_run_gtest "$R" one "$work/fake_gtest"; zelvar_run_check "$R" two echo "two: done"; }
case_build_failed() { zelvar_mark_failed "$R" one "build failed: build/native.build.log"; zelvar_run_check "$R" two true; }
case_program_deleted() { zelvar_run_gtest "$R" one "$work/no_such_tests"; zelvar_run_check "$R" two true; }
case_suite_never_ran() { zelvar_run_check "$R" two true; }
case_empty_report() { FAKE_XML=$(report) zelvar_run_gtest "$R" one "$work/fake_gtest"; zelvar_run_check "$R" two true; }
case_empty_file() { FAKE_XML=' ' zelvar_run_gtest "$R" one "$work/fake_gtest"; zelvar_run_check "$R" two true; }
case_no_report() { FAKE_XML= zelvar_run_gtest "$R" one "$work/fake_gtest"; zelvar_run_check "$R" two true; }
case_unreadable_report() { FAKE_XML='<testsuites><testsuite' zelvar_run_gtest "$R" one "$work/fake_gtest"; zelvar_run_check "$R" two true; }
case_all_skipped() { FAKE_XML=$(report "$SKIP_OK") zelvar_run_gtest "$R" one "$work/fake_gtest"; zelvar_run_check "$R" two true; }
case_allowed_skip() { FAKE_XML=$(report "$PASS" "$SKIP_OK") zelvar_run_gtest "$R" one "$work/fake_gtest"; zelvar_run_check "$R" two true; }
case_unexpected_skip() { FAKE_XML=$(report "$PASS" "$SKIP") zelvar_run_gtest "$R" one "$work/fake_gtest"; zelvar_run_check "$R" two true; }
case_listed_without_reason() { FAKE_XML=$(report "$PASS" "$SKIP_NO_REASON") zelvar_run_gtest "$R" one "$work/fake_gtest"; zelvar_run_check "$R" two true; }
case_check_skip_allowed() { FAKE_XML=$(report "$PASS") zelvar_run_gtest "$R" one "$work/fake_gtest"; zelvar_run_check "$R" two printf 'SKIP browser: UDP 1434 in use\n3 passed\n'; }
case_check_skip_unexpected() { FAKE_XML=$(report "$PASS") zelvar_run_gtest "$R" one "$work/fake_gtest"; zelvar_run_check "$R" two printf 'skip tsql: no tsql here\n3 passed\n'; }
case_disabled() { FAKE_XML=$(report "$PASS" "$OFF") zelvar_run_gtest "$R" one "$work/fake_gtest"; zelvar_run_check "$R" two true; }
case_test_failed() { FAKE_XML=$(report "$PASS" "$FAIL") FAKE_RC=1 zelvar_run_gtest "$R" one "$work/fake_gtest"; zelvar_run_check "$R" two true; }
case_exit_code_only() { FAKE_XML=$(report "$PASS") FAKE_RC=3 zelvar_run_gtest "$R" one "$work/fake_gtest"; zelvar_run_check "$R" two true; }
case_sanitizer() { FAKE_XML=$(report "$PASS") FAKE_LOG='x.cpp:3:5: runtime error: signed integer overflow' zelvar_run_gtest "$R" one "$work/fake_gtest"; zelvar_run_check "$R" two true; }
case_check_failed() { FAKE_XML=$(report "$PASS") zelvar_run_gtest "$R" one "$work/fake_gtest"; zelvar_run_check "$R" two sh -c 'echo "smoke32: FAILED (no tray icon)"; exit 1'; }

# case | expected exit of the summary | text the summary must show
cases=(
  "all_good|0|TESTS: 3 passed, 0 failed, 0 skipped, 0 disabled"
  "build_failed|1|failing: one: build failed: build/native.build.log"
  "program_deleted|1|failing: one: missing $work/no_such_tests"
  "suite_never_ran|1|failing: one: did not run"
  "empty_report|1|failing: one: report with no tests"
  "empty_file|1|failing: one: unreadable report"
  "no_report|1|failing: one: no report"
  "unreadable_report|1|failing: one: unreadable report"
  "all_skipped|1|failing: one: every test skipped"
  "allowed_skip|0|skipped: one: S.Allowed (allowed: the machine has no such thing)"
  "unexpected_skip|1|failing: one: S.Later skipped, not an allowed skip (not here)"
  "unexpected_skip|1|TESTS: 2 passed, 1 failed, 0 skipped"
  "listed_without_reason|1|failing: one: S.NoReason skipped, not an allowed skip"
  "check_skip_allowed|0|skipped: two: browser (allowed: UDP 1434 taken)"
  "check_skip_unexpected|1|failing: two: tsql skipped, not an allowed skip (no tsql here)"
  "disabled|0|disabled: one: S.DISABLED_Flaky"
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

# The stand-in output scan, on a folder laid out as the suites leave theirs.
scan_case() { # NAME WANT_RC WANT_TEXT FILE=CONTENT...
  local name=$1 want_rc=$2 want_text=$3 dir=$work/scan-$1 f; shift 3
  mkdir -p "$dir"
  for f in "$@"; do mkdir -p "$dir/$(dirname "${f%%=*}")"; printf '%s\n' "${f#*=}" >"$dir/${f%%=*}"; done
  local out rc; out=$(zelvar_scan_sanitizers "$dir"); rc=$?
  if [ "$rc" -ne "$want_rc" ] || ! grep -qF -- "$want_text" <<<"$out"; then
    echo "FAIL scan $name: exit $rc (want $want_rc), want the text: $want_text"; sed 's/^/    /' <<<"$out"; status=1
  else
    echo "ok   scan $name: $want_text"
  fi
}
scan_case clean 0 "no sanitizer report in 2 stand-in output files" \
  "wine1/work/Backup.Runs/stderr.log=listening" "smoke32/attempt-1/server.out=ready"
scan_case asan 1 "long/work/Long.Rows/stderr.log: ==7==ERROR: AddressSanitizer: heap-use-after-free" \
  "wine1/work/Backup.Runs/stderr.log=listening" "long/work/Long.Rows/stderr.log===7==ERROR: AddressSanitizer: heap-use-after-free"
scan_case ubsan 1 "demo/server.out: tds.cpp:9:1: runtime error: load of misaligned address" \
  "demo/server.out=tds.cpp:9:1: runtime error: load of misaligned address"
scan_case leak 1 "sanitizer reports in 1 of 1 stand-in output files:" "wine2/work/X.Y/stderr.log===1==ERROR: LeakSanitizer: detected memory leaks"
scan_case nothing_to_scan 1 "no stand-in output (stderr.log, server.out)" "results/e2e.log=runtime error: not a stand-in file"

# ---------------------------------------------------------------- the wiring
# A copy of the scripts in a folder of their own (the real build tree is never
# touched); set-up and the ODBC files are stubs, cmake is a fake on PATH:
#   FAKE_BROKEN=PRESET     its build fails
#   FAKE_DELETED=NAME      its build succeeds without making program NAME
# The fake programs it leaves: native_tests (the GoogleTest stand-in above)
# and the fuzz targets, which print FAKE_FUZZ_OUT but refuse to run without a
# time limit per input.
root=$work/root
mkdir -p "$root/tests/support" "$root/tools/tds_standin/tests" "$root/bin"
cp -r "$repo/scripts" "$root/"
printf '#!/bin/sh\nexit 0\n' >"$root/scripts/setup-debian.sh"
printf '#!/bin/sh\nmkdir -p "$1"\n' >"$root/tests/support/make-odbc-config.sh"
cp "$work/allowed" "$root/tests/allowed-skips.txt"
# The stand-in's client checks: print FAKE_CLIENTS and leave FAKE_SERVER_OUT
# as a stand-in's output inside the run folder.
cat >"$root/tools/tds_standin/tests/clients.sh" <<'SH'
mkdir -p "$ZELVAR_RUN_DIR/clients"
printf '%s\n' "${FAKE_SERVER_OUT:-listening}" >"$ZELVAR_RUN_DIR/clients/server.out"
printf '%s\n' "${FAKE_CLIENTS:-5 passed, 0 failed}"
SH
cat >"$root/bin/cmake" <<SH
#!/bin/bash
[ "\$1" = --build ] || exit 0
preset=\$3
[ "\$preset" = "\${FAKE_BROKEN:-}" ] && { echo "main.cpp:1: error: broken on purpose"; exit 1; }
make() { # PATH SOURCE
  [ "\$(basename "\$1")" = "\${FAKE_DELETED:-}" ] && return
  mkdir -p "\$(dirname "\$1")"; cp "\$2" "\$1"; chmod +x "\$1"
}
case \$preset in
  native) make build/native/tests/native/native_tests "$work/fake_gtest" ;;
  fuzz) for t in fuzz_unscramble fuzz_text_rules fuzz_statements; do make build/fuzz/tests/fuzz/\$t "$root/bin/fake_fuzzer"; done ;;
esac
exit 0
SH
cat >"$root/bin/fake_fuzzer" <<'SH'
#!/bin/sh
case " $* " in *" -timeout="[0-9]*) ;; *) echo "fake fuzzer: no time limit per input"; exit 3 ;; esac
printf '%s\n' "${FAKE_FUZZ_OUT:-}"
SH
chmod +x "$root/bin/cmake" "$root/bin/fake_fuzzer"

wiring() { # SUITES: the copy's test.sh --only SUITES; its output
  (cd "$root" && PATH=$root/bin:$PATH ZELVAR_RUN_DIR=$root/build/test-run ZELVAR_FUZZ_SECONDS=1 \
    bash scripts/test.sh --only "$1" 2>&1)
}
q() { printf '%s=%q ' "$@"; } # NAME VALUE: an assignment the shell reads back
GOOD=$(q FAKE_FUZZ_OUT 'Done 4242 runs in 1 second(s)')
# case | environment | suites | expected exit | text the run must show
wiring_cases=(
  "all_good|$(q FAKE_XML "$(report "$PASS")") $GOOD|build_native,native_tests,build_fuzz,fuzz_unscramble|0|TESTS: 4 passed, 0 failed"
  "fuzz_time_limited|$GOOD|build_fuzz,fuzz_statements|0|fuzz fuzz_statements: ok (4242 runs"
  "broken_build|FAKE_BROKEN=native $(q FAKE_XML "$(report "$PASS")")|build_native,native_tests|1|failing: native_tests: not built (build native failed"
  "broken_build_shown|FAKE_BROKEN=native|build_native,native_tests|1|main.cpp:1: error: broken on purpose"
  "deleted_program|FAKE_DELETED=native_tests|build_native,native_tests|1|failing: native_tests: missing build/native/tests/native/native_tests"
  "empty_report|$(q FAKE_XML "$(report)")|build_native,native_tests|1|failing: native_tests: report with no tests"
  "unexpected_skip|$(q FAKE_XML "$(report "$PASS" "$SKIP")")|build_native,native_tests|1|failing: native_tests: S.Later skipped, not an allowed skip (not here)"
  "allowed_skip|$(q FAKE_XML "$(report "$PASS" "$SKIP_OK")")|build_native,native_tests|0|skipped: native_tests: S.Allowed (allowed:"
  "fuzz_ran_nothing|$(q FAKE_FUZZ_OUT 'Done 0 runs in 1 second(s)')|build_fuzz,fuzz_text_rules|1|fuzz fuzz_text_rules: FAILED (ran no input"
  "fuzz_not_built|FAKE_BROKEN=fuzz|build_fuzz,fuzz_unscramble|1|failing: fuzz_unscramble: build failed: build/fuzz.build.log"
  "fuzz_no_end|$(q FAKE_FUZZ_OUT 'INFO: Seed: 1')|build_fuzz,fuzz_unscramble|1|fuzz fuzz_unscramble: FAILED (did not run to the end"
  "client_skip|$(q FAKE_CLIENTS $'SKIP tds70: no tsql\n4 passed, 0 failed')|standin_clients|1|failing: standin_clients: tds70 skipped, not an allowed skip (no tsql)"
  "standin_asan|$(q FAKE_SERVER_OUT '==9==ERROR: AddressSanitizer: stack-buffer-overflow')|standin_clients,sanitizer_reports|1|clients/server.out: ==9==ERROR: AddressSanitizer: stack-buffer-overflow"
  "standin_clean|FAKE_SERVER_OUT=listening|standin_clients,sanitizer_reports|0|ok   sanitizer_reports"
  "unknown_suite||no_such_suite|2|no suite named no_such_suite"
)
for c in "${wiring_cases[@]}"; do
  IFS='|' read -r name vars suites want_rc want_text <<<"$c"
  rm -rf "$root/build"
  out=$([ -z "$vars" ] || eval "export $vars"; wiring "$suites"); rc=$?
  if [ "$rc" -ne "$want_rc" ] || ! grep -qF -- "$want_text" <<<"$out"; then
    echo "FAIL wiring $name: exit $rc (want $want_rc), want the text: $want_text"; sed 's/^/    /' <<<"$out"; status=1
  else
    echo "ok   wiring $name: $want_text"
  fi
done

all=$((${#cases[@]} + 5 + ${#wiring_cases[@]}))
[ "$status" -eq 0 ] && echo "summary_test: $all cases passed" || echo "summary_test: FAILED"
exit "$status"
