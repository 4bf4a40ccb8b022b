# The check runner of scripts/test-install.sh and scripts/test-packages.sh,
# sourced by them once `work` (their scratch folder) is set:
#   check DESCRIPTION COMMAND...  runs COMMAND, says "ok: DESCRIPTION" or
#                                 "FAILED: DESCRIPTION" with the last 30
#                                 lines of its output, and counts failures.
failures=0
check() {
  local what=$1
  shift
  if "$@" >"$work/last.log" 2>&1; then
    echo "ok: $what"
  else
    echo "FAILED: $what"
    sed 's/^/    /' "$work/last.log" | tail -n 30
    failures=$((failures + 1))
  fi
}
