#!/usr/bin/env bash
# Checks of a suite program's children (tests/support/CaseProcesses), run by CTest:
#   case_processes_checks.sh PROGRAM repeat-failure|time-limit|sigterm
# PROGRAM is skip_report_cases. Each prints what it saw and exits 0 when it holds.
set -u
program=$1
check=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/case-processes-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAILED: $*"
  exit 1
}
# Gone, or a zombie that only waits to be reaped.
gone() {
  local state
  state=$(cut -d' ' -f3 "/proc/$1/stat" 2>/dev/null) || return 0
  [ -z "$state" ] || [ "$state" = Z ]
}
# The hanging case's two processes, as it wrote them, both ended.
expect_hang_ended() {
  [ -s "$work/pids" ] || fail "the hanging case never wrote its processes"
  read -r case sleeper <"$work/pids"
  gone "$case" || fail "the hanging case ($case) still runs"
  gone "$sleeper" || fail "the hanging case's own process ($sleeper) outlived it"
}

case "$check" in
  repeat-failure)
    # Each of the three runs in a process of its own; the second one fails.
    ZEL_RUN_COUNT_FILE="$work/count" "$program" --gtest_filter=Flaky.FailsOnItsSecondRun --gtest_repeat=3 \
      >"$work/out" 2>&1
    rc=$?
    cat "$work/out"
    [ "$rc" -eq 1 ] || fail "the repeat ended with $rc, not 1"
    [ "$(cat "$work/count")" = 3 ] || fail "the case ran $(cat "$work/count") times, not 3"
    grep -qx '\[==========\] 3 iterations, 1 failed (iteration 2)' "$work/out" ||
      fail "the second run's failure is not the one listed"
    ;;
  time-limit)
    # Killed at its limit with what it started; the cases after it still run and pass.
    ZEL_CASE_TIMEOUT=10 ZEL_HANG_PIDS="$work/pids" "$program" --gtest_filter='Hangs.UntilKilled:Isolation.*' \
      >"$work/out" 2>&1
    rc=$?
    cat "$work/out"
    [ "$rc" -eq 1 ] || fail "the run ended with $rc, not 1"
    grep -qx '\[  FAILED  \] Hangs.UntilKilled (killed at its time limit of 10 s)' "$work/out" ||
      fail "the hanging case is not listed as killed at its limit"
    grep -qx '\[  PASSED  \] 2 tests\.' "$work/out" || fail "the other cases did not pass"
    expect_hang_ended
    ;;
  sigterm)
    # A SIGTERM to the run ends the case that runs, what it started, and the run.
    ZEL_HANG_PIDS="$work/pids" "$program" --gtest_filter=Hangs.UntilKilled --gtest_repeat=2 >"$work/out" 2>&1 &
    runner=$!
    for _ in $(seq 600); do
      [ -s "$work/pids" ] && break
      sleep 0.1
    done
    kill -TERM "$runner"
    wait "$runner"
    rc=$?
    cat "$work/out"
    [ "$rc" -eq 143 ] || fail "the run ended with $rc, not 143 (128 + SIGTERM)"
    expect_hang_ended
    grep -q '^\[==========\] ended by signal 15 ' "$work/out" || fail "the run does not say how it ended"
    grep -qx '\[==========\] 1 iteration, 1 failed (iteration 1)' "$work/out" || fail "the second run started"
    ;;
  *)
    echo "usage: case_processes_checks.sh PROGRAM repeat-failure|time-limit|sigterm" >&2
    exit 2
    ;;
esac
echo "case_processes_checks: $check holds"
