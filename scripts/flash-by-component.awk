# Flash bytes of an image by component, from its GNU ld map file: input
# sections placed in flash, by the archive or directory they came from.
# Usage: awk -v flash_base=N -v flash_size=N -f flash-by-component.awk FILE.map
function hex(s,   i, v) {
    v = 0
    s = tolower(substr(s, 3))
    for (i = 1; i <= length(s); i++) v = v * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1
    return v
}
/^Linker script and memory map/ { on = 1; next }
!on || NF < 3 || /^ \*fill\*/ { next }
$(NF - 2) ~ /^0x[0-9a-f]+$/ && $(NF - 1) ~ /^0x[0-9a-f]+$/ && $NF ~ /\.o(bj)?\)?$/ {
    address = hex($(NF - 2)); size = hex($(NF - 1))
    if (address < flash_base || address >= flash_base + flash_size || size == 0) next
    file = $NF
    if (file ~ /libc\.a\(/) part = "C library"
    else if (file ~ /libgcc\.a\(/) part = "compiler support library"
    else if (file ~ /libVostrelDrivers\.a\(/) part = "drivers"
    else if (file ~ /startup\//) part = "start-up"
    else part = "application"
    bytes[part] += size; total += size
}
END {
    n = split("application,drivers,start-up,C library,compiler support library", order, ",")
    for (i = 1; i <= n; i++) printf "  %-26s %6d\n", order[i], bytes[order[i]]
    printf "  %-26s %6d\n", "total", total
}
