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
frame=(-nostartfiles -Wl,--gc-sections -L "$src/startup/layout" -Wl,--orphan-handling=error
    "$startup/cstartup.S.obj" "$startup/FloatEnv.c.obj")
strict=("${cc[@]}" -T "$src/startup/VostrelEx.ld" "${frame[@]}")
general=("${cc[@]}" -T "$src/startup/VostrelImage.ld" "${frame[@]}"
    "$target/startup/CMakeFiles/VostrelDataInit.dir/DataInit.S.obj")
ld=("${strict[@]}")

expect_refused() {
    local name=$1 message=$2 code=$3
    printf '%s\n' "$code" > "$work/$name.c"
    if [[ $name == *_cpp ]]; then
        arm-none-eabi-g++ "${cc[@]:1}" -x c++ -fno-exceptions -fno-rtti -fno-use-cxa-atexit \
            -c "$work/$name.c" -o "$work/$name.o"
    else
        "${cc[@]}" -c "$work/$name.c" -o "$work/$name.o"
    fi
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

# An application's own layout takes data of any size that fits, and refuses
# what SRAM cannot hold, naming the section and the bytes over.
ld=("${general[@]}")
printf 'int table[8] = {1, 2, 3}; char buffer[100]; int main(void) { return table[1] + buffer[3]; }\n' > "$work/fits.c"
"${cc[@]}" -c "$work/fits.c" -o "$work/fits.o"
"${ld[@]}" "$work/fits.o" -o "$work/fits.elf"
echo "ok: data that fits links"
# Above the stacks and the 4 bytes of flags, 3452 bytes are free.
expect_refused big_zero_data "section .\.bss. is not within region .SRAM." \
    'char buffer[3456]; int main(void) { return buffer[5]; }'
expect_refused big_zero_data_bytes "region .SRAM. overflowed by 4 bytes" \
    'char buffer[3456]; int main(void) { return buffer[5]; }'
expect_refused big_data "section .\\.data. will not fit in region .SRAM." \
    'int table[864] = {1}; int main(void) { return table[5]; }'
expect_refused big_data_bytes "region .SRAM. overflowed by 4 bytes" \
    'int table[864] = {1}; int main(void) { return table[5]; }'
expect_refused general_thread_local "thread-local data" \
    '_Thread_local int counter; int main(void) { return counter++; }'
expect_refused constructor_cpp "constructors are not supported" \
    'int f(); int value = f(); int main() { return value; }'
expect_refused general_orphan "orphan section" \
    '__attribute__((section(".odd"))) const int odd = 1; int main(void) { return *(const volatile int *)&odd; }'
