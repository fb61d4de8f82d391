# progress.sh - sourced by the scripts that build: step LABEL COMMAND...
# runs one long step quietly and shows that it is working.
#
# The step's output goes to a log. On a terminal (standard error) one line
# names the step, follows the build tool's [done/total] count as Ninja
# prints it and ends with the seconds the step took; elsewhere the line
# comes once, as the step starts. A step that fails prints its whole log
# and returns the command's own exit status.

step() {  # LABEL COMMAND...
    local label=$1 log started=$SECONDS status=0
    shift
    log=$(mktemp)
    if [[ -t 2 ]]; then
        "$@" 2>&1 | tee "$log" | follow_count "$label" || status=$?
    else
        printf 'build: %s\n' "$label" >&2
        "$@" >"$log" 2>&1 || status=$?
    fi
    if ((status)); then
        if [[ -t 2 ]]; then printf '\n' >&2; fi
        printf 'build: %s failed (exit status %d):\n' "$label" "$status" >&2
        cat "$log" >&2
    elif [[ -t 2 ]]; then
        printf ', %d s\n' $((SECONDS - started)) >&2
    fi
    rm -f "$log"
    return "$status"
}

# Rewrites one terminal line with the label and Ninja's latest [n/N].
follow_count() {  # LABEL, the step's output on standard input
    local line count=""
    printf '\r\033[Kbuild: %s' "$1" >&2
    while IFS= read -r line; do
        if [[ $line =~ ^\[([0-9]+/[0-9]+)\] ]]; then
            count=${BASH_REMATCH[1]}
            printf '\r\033[Kbuild: %s [%s]' "$1" "$count" >&2
        fi
    done
}
