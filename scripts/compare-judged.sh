#!/usr/bin/env bash
# Runs the board program's judged runs (scenarios, expected and fail texts,
# timeouts, limits, timed input, traces, refused command lines) with two
# builds of it and compares what each case gives: standard output,
# standard error (its wall-time and speed lines aside), the exit status
# and the files the run wrote. Any difference is shown; the exit status is
# the number of cases that differ.
#
#   scripts/compare-judged.sh OLD-BINARY NEW-BINARY [TARGET-BUILD-DIR]
set -u
old=$(realpath "$1") new=$(realpath "$2") target=$(realpath "${3:-build/target}")
firmware=$target/VostrelEx/VostrelEx.elf
ticker=$target/examples/ticker/Ticker.elf
for image in "$firmware" "$ticker"; do
    [ -f "$image" ] || { echo "compare-judged: no $image (cmake --build --preset target)" >&2; exit 2; }
done
work=$(mktemp -d /tmp/compare-judged.XXXXXX)
trap 'rm -rf "$work"' EXIT

cat >"$work/pass.yaml" <<'YAML'
name: start-up, a line, a command
steps:
  - set-gp2: low
  - set-adc0: 1.0
  - expect-quiet: 1.5
  - set-gp2: high
  - wait-serial: {regex: "^Val0=[0-9a-f]{8} ", timeout: 0.1}
  - delay: 0.5
  - expect-register: {name: ADC0CON, value: 0x0, mask: 0xf}
  - expect-dac: {volts: 1.0, tolerance: 0.001}
  - write-serial: "3"
  - wait-serial: {text: "\r3Val0=", timeout: 0.2}
  - set-adc0: 0.2
  - delay: 0.3
  - expect-dac: {volts: 0.2, tolerance: 0.01}
YAML
cat >"$work/fail.yaml" <<'YAML'
steps:
  - delay: 0.1
  - wait-serial: Val0=
  - wait-serial: {text: "never sent", timeout: 0.3}
YAML
cat >"$work/late.yaml" <<'YAML'
steps:
  - expect-quiet: 1
  - set-gp2: high
  - wait-serial: {regex: "^Val0=", timeout: 0.01}
YAML
cat >"$work/quiet.yaml" <<'YAML'
steps:
  - delay: 0.1
  - expect-quiet: 0.5
YAML
cat >"$work/waits.yaml" <<'YAML'
steps:
  - delay: 0.45
YAML
for i in 1 2 3 4 5 6 7; do echo '  - wait-serial: {regex: "^Val0=", timeout: 0.001}' >>"$work/waits.yaml"; done

fw=("$firmware" --speed max)
cases=(
    "scenario-pass|${fw[*]} --uart file:OUT/uart --scenario $work/pass.yaml"
    "scenario-fail|${fw[*]} --uart file:OUT/uart --scenario $work/fail.yaml"
    "scenario-late|${fw[*]} --uart file:OUT/uart --gp2 low --scenario $work/late.yaml"
    "scenario-quiet|${fw[*]} --uart file:/dev/null --scenario $work/quiet.yaml"
    "scenario-waits|${fw[*]} --uart file:/dev/null --scenario $work/waits.yaml"
    "expect-in-order|${fw[*]} --uart file:OUT/uart --expect-text Val0= --expect-text ADC0 --expect-text Cap0="
    "expect-out-of-order|${fw[*]} --uart file:/dev/null --lines 1 --expect-text ADC0 --expect-text Val0="
    "fail-text|${fw[*]} --uart file:OUT/uart --expect-text never --fail-text nothing --fail-text Cap0="
    "timeout|${fw[*]} --uart file:/dev/null --timeout 0.5 --expect-text never"
    "timeout-code|${fw[*]} --uart file:/dev/null --timeout 0.5 --timeout-exit-code 42 --expect-text never"
    "unfinished|${fw[*]} --uart file:/dev/null --timeout 2 --seconds 0.5 --expect-text never"
    "lines|${fw[*]} --uart file:OUT/uart --lines 3 --fail-text never"
    "uart-in|${fw[*]} --uart file:OUT/uart --uart-in 5@0.3 --expect-text 5Val0= --timeout 2"
    "trace-coverage|${fw[*]} --uart file:/dev/null --trace OUT/t.vcd --coverage OUT/c.info --scenario $work/pass.yaml"
    "plain-seconds|${fw[*]} --uart file:OUT/uart --seconds 1.5 --adc0 sine:0.7:0.5:3"
    "ticker-stdout|$ticker --speed max --seconds 0.5 --expect-text x --timeout 0.4"
    "refused-gdb|${fw[*]} --gdb 0 --expect-text x"
    "refused-code|${fw[*]} --timeout-exit-code 3 --uart file:OUT/uart"
    "refused-yaml|${fw[*]} --scenario $work/nothere.yaml --trace OUT/t.vcd"
)

differ=0
for entry in "${cases[@]}"; do
    name=${entry%%|*}
    command=${entry#*|}
    for which in old new; do
        dir=$work/$which/$name
        mkdir -p "$dir"
        binary=$old
        [ "$which" = new ] && binary=$new
        # shellcheck disable=SC2086  # the case's words, split on purpose
        (cd "$dir" && eval "\"$binary\" ${command//OUT/$dir}" >stdout 2>stderr </dev/null; echo $? >status)
        sed -i -e '/^wall time /d' -e '/^speed /d' -e "s|$dir|DIR|g" "$dir/stderr"
    done
    if diff -r "$work/old/$name" "$work/new/$name" >"$work/diff"; then
        echo "same     $name (exit $(cat "$work/new/$name/status"))"
    else
        echo "DIFFERS  $name"
        sed 's/^/    /' "$work/diff" | head -40
        differ=$((differ + 1))
    fi
done
exit $differ
