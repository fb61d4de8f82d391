#!/usr/bin/env bash
# The image layout must refuse, at link time and with its own message, an
# image it cannot hold. Each case links the real start-up frame with one
# small offending object.
set -euo pipefail
src=$1
target=$2
startup="$target/startup/CMakeFiles/VostrelStartup.dir"
if [[ ! -f "$startup/cstartup.S.obj" ]]; then
    echo "start-up objects not built in $target (build the target preset first)"
    exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cc=(arm-none-eabi-gcc -mcpu=arm7tdmi -marm -mfloat-abi=soft --specs=picolibc.specs -Os -ffunction-sections -fdata-sections)
ld=("${cc[@]}" -nostartfiles -Wl,--gc-sections -T "$src/startup/VostrelEx.ld" -Wl,--orphan-handling=error
    "$startup/cstartup.S.obj" "$startup/FloatEnv.c.obj")

expect_refused() {
    local name=$1 message=$2 code=$3
    printf '%s\n' "$code" > "$work/$name.c"
    "${cc[@]}" -c "$work/$name.c" -o "$work/$name.o"
    if "${ld[@]}" "$work/$name.o" -o "$work/$name.elf" 2> "$work/$name.log"; then
        echo "FAIL: $name linked, but the layout must refuse it"
        exit 1
    fi
    if ! grep -q "$message" "$work/$name.log"; then
        echo "FAIL: $name refused without saying \"$message\":"
        cat "$work/$name.log"
        exit 1
    fi
    echo "ok: $name refused ($message)"
}

# The frame alone links: the refusals below are the cases' own doing.
printf 'int main(void) { return 0; }\n' > "$work/good.c"
"${cc[@]}" -c "$work/good.c" -o "$work/good.o"
"${ld[@]}" "$work/good.o" -o "$work/good.elf"

expect_refused data "initialised data" \
    'int counter = 5; int main(void) { return counter++; }'
expect_refused more_zero_data "zero-initialised data must be exactly 4 bytes" \
    'int counter; int main(void) { return counter++; }'
expect_refused thread_local "thread-local data" \
    '_Thread_local int counter; int main(void) { return counter++; }'
expect_refused orphan "orphan section" \
    '__attribute__((section(".odd"))) const int odd = 1; int main(void) { return *(const volatile int *)&odd; }'
expect_refused big_vectors "vector table must be exactly 60 bytes" \
    '__attribute__((used, section(".vectors"))) const int extra = 1; int main(void) { return 0; }'
