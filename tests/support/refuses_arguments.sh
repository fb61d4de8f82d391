#!/usr/bin/env bash
# Runs a script of ours with arguments it must refuse, and with nothing on
# PATH, so that it can neither install nor build anything first: it must end
# with status 2 and one line on stderr that names the problem.
#
#   refuses_arguments.sh EXPECTED_TEXT SCRIPT [ARGS...]
set -uo pipefail
expected=$1
shift
err=$(env PATH=/nonexistent /bin/bash "$@" 2>&1 >/dev/null)
status=$?
if ((status != 2)); then
    echo "refuses_arguments: $* ended with status $status, not 2: $err" >&2
    exit 1
fi
if [[ "$err" != *"$expected"* || $(printf '%s\n' "$err" | wc -l) -ne 1 ]]; then
    echo "refuses_arguments: $* said \"$err\", not one line with \"$expected\"" >&2
    exit 1
fi
