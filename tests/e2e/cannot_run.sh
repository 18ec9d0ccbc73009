#!/bin/sh
# Stands in for a test that cannot run on this machine: prints why, then ends as skipped (status
# 77, which ctest reports as skipped) or failed (any other status). In CI, where the environment
# variable P2P_CI is set, a skip fails instead, with the same reason: a run passes only on what
# it ran.
#   cannot_run.sh STATUS REASON
status=$1 reason=$2
if [ "$status" -ne 77 ]; then
    echo "FAIL: $reason"
    exit "$status"
fi
echo "SKIP: $reason"
if [ -n "${P2P_CI:-}" ]; then
    echo "FAIL: P2P_CI is set, and in CI a test that does not run fails"
    exit 1
fi
exit 77
