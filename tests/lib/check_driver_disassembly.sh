#!/bin/sh
# check_driver_disassembly.sh - proves three properties of the driver archive
# built for the chip, from its disassembly:
#
#   1. No driver function but putchar contains a loop (a cycle in its control
#      flow; a backward branch that only reaches a return is no loop).
#   2. Every loop in putchar is a poll of COMSTA0: its one memory access is a
#      32-bit read of 0xFFFF0714, it stores nothing, calls nothing, has an exit;
#      and putchar has exactly two of them (before and after the character).
#   3. No function loads a register address (0xFFFF0000 to 0xFFFFFFFF) from a
#      literal pool: the drivers build their base addresses from immediates.
#
# Usage: check_driver_disassembly.sh [--objdump PATH] ARCHIVE_OR_OBJECT...
#        check_driver_disassembly.sh --self-test [--objdump PATH] [--as PATH]
#
# Exit status: 0 all properties hold; 1 a property fails or the input cannot
# be analysed; 2 usage error; 77 the archive does not exist (skip), unless the
# environment says CI=true, where a missing archive fails.

set -u

OBJDUMP=arm-none-eabi-objdump
AS=arm-none-eabi-as
SELF_TEST=0
SKIP=77

usage() {
    echo "usage: $0 [--objdump PATH] ARCHIVE_OR_OBJECT..." >&2
    echo "       $0 --self-test [--objdump PATH] [--as PATH]" >&2
    exit 2
}

while [ $# -gt 0 ]; do
    case "$1" in
    --objdump) [ $# -ge 2 ] || usage; OBJDUMP=$2; shift 2 ;;
    --as) [ $# -ge 2 ] || usage; AS=$2; shift 2 ;;
    --self-test) SELF_TEST=1; shift ;;
    --) shift; break ;;
    -*) usage ;;
    *) break ;;
    esac
done

# The analysis: reads `objdump -dr` output, prints one line per violation and
# "functions N" at the end; exit status 1 on any violation.
ANALYSE='
function hexnum(s,    i, n, c) {
    s = tolower(s); sub(/^0x/, "", s); n = 0
    for (i = 1; i <= length(s); i++) {
        c = index("0123456789abcdef", substr(s, i, 1))
        if (c == 0) return -1
        n = n * 16 + c - 1
    }
    return n
}
function u32(v) { v = v % 4294967296; if (v < 0) v += 4294967296; return v }
function imm(s,    neg) {   # "#61440", "#-2283", "#0x10" -> number, or "" if none
    gsub(/[ \t]/, "", s)
    if (substr(s, 1, 1) != "#") return ""
    s = substr(s, 2); neg = 0
    if (substr(s, 1, 1) == "-") { neg = 1; s = substr(s, 2) }
    if (s ~ /^0x[0-9a-fA-F]+$/) s = hexnum(s)
    else if (s !~ /^[0-9]+$/) return ""
    return neg ? -s : s + 0
}
function bitop(a, b, op,    r, p, x, y) {   # op: "or", "bic", "and", "eor" on 32-bit values
    r = 0; p = 1; a = u32(a); b = u32(b)
    while (p < 4294967296) {
        x = int(a / p) % 2; y = int(b / p) % 2
        if ((op == "or" && (x || y)) || (op == "bic" && x && !y) || (op == "and" && x && y) ||
            (op == "eor" && x != y)) r += p
        p *= 2
    }
    return r
}
function reg(s) {   # register name -> number, or -1
    gsub(/[ \t!{}]/, "", s)
    if (s == "fp") return 11; if (s == "ip") return 12; if (s == "sp") return 13
    if (s == "lr") return 14; if (s == "pc") return 15; if (s == "sl") return 10; if (s == "sb") return 9
    if (s ~ /^r[0-9]+$/) return substr(s, 2) + 0
    return -1
}
function split_mnemonic(mn,    c, n, i) {   # sets BASE and COND
    if (mn in KNOWN) { BASE = mn; COND = ""; return }
    n = split("eq ne cs hs cc lo mi pl vs vc hi ls ge lt gt le al", c, " ")
    for (i = 1; i <= n; i++)
        if (length(mn) > 2 && substr(mn, length(mn) - 1) == c[i] && (substr(mn, 1, length(mn) - 2) in KNOWN)) {
            BASE = substr(mn, 1, length(mn) - 2); COND = c[i]; if (COND == "al") COND = ""; return
        }
    BASE = mn; COND = "?"
}
function meet(a, b) {
    if (a == "U") return b; if (b == "U") return a
    if (a == b) return a
    return "X"
}
function violation(msg) { print FN ": " msg; BAD = 1 }

# Register list or operands of an instruction mention pc as a destination?
function writes_pc(i,    ops) {
    ops = O[i]
    if (BASE ~ /^(pop|ldm)/) return ops ~ /pc/
    if (BASE ~ /^(cmp|cmn|tst|teq|str|stm|push|b|bl|bx|blx|nop)$/ || BASE ~ /^str/) return 0
    split(ops, parts, ",")
    return reg(parts[1]) == 15
}

function analyse(    i, j, k, t, n, ops, p, base, off, addr, r, changed, iter, target, sym, fname, queue, qh, qt,
                     node, inloop, loopcount, nmem, memok, hascall, hasexit, s, ss, nss, v, parts2, val, dst, src,
                     srcv, op2, word, memaddr) {
    if (FN == "") return
    NFN++
    n = NI
    for (i = 1; i <= n; i++) { SUCC[i] = ""; PRED[i] = "" }
    # Index of each address, and the word each one holds.
    for (i = 1; i <= n; i++) IDX[A[i]] = i

    # Literal pool words holding register addresses.
    for (i = 1; i <= n; i++) {
        if (DATA[i] && W[i] >= 4294901760 && !(A[i] in RELOC))
            violation(sprintf("literal pool word 0x%08x at 0x%x holds a register address", W[i], A[i]))
    }

    # Control flow edges.
    for (i = 1; i <= n; i++) {
        if (DATA[i]) continue
        split_mnemonic(M[i]); B[i] = BASE; C[i] = COND
        if (COND == "?") { violation("unknown instruction \"" M[i] "\" at 0x" sprintf("%x", A[i])); continue }
        nxt = 0
        for (j = i + 1; j <= n; j++) if (!DATA[j]) { nxt = j; break }
        fall = 1
        if (BASE == "b") {
            target = O[i]; sym = target
            sub(/^[ \t]*[0-9a-fA-F]+[ \t]*/, "", sym); gsub(/[<>]/, "", sym)
            fname = sym; sub(/\+0x[0-9a-fA-F]+$/, "", fname)
            if ((A[i] in RELOC) || fname != FN) {
                # A branch out of the function: a tail call.
            } else {
                sub(/[ \t].*/, "", target); t = hexnum(target)
                if (!(t in IDX) || DATA[IDX[t]]) violation(sprintf("branch at 0x%x into no instruction (0x%x)", A[i], t))
                else { SUCC[i] = SUCC[i] " " IDX[t]; PRED[IDX[t]] = PRED[IDX[t]] " " i }
            }
            if (COND == "") fall = 0
        } else if (BASE == "bx") {
            if (reg(O[i]) != 14) violation(sprintf("indirect jump at 0x%x: %s %s", A[i], M[i], O[i]))
            if (COND == "") fall = 0
        } else if (BASE == "bl" || BASE == "blx") {
            # A call returns to the next instruction.
        } else if (writes_pc(i)) {
            split(O[i], parts2, ",")
            if (BASE ~ /^(pop|ldm)/ || (BASE == "mov" && reg(parts2[2]) == 14)) {
                # A return.
            } else violation(sprintf("indirect jump at 0x%x: %s %s", A[i], M[i], O[i]))
            if (COND == "") fall = 0
        }
        if (fall && nxt) { SUCC[i] = SUCC[i] " " nxt; PRED[nxt] = PRED[nxt] " " i }
    }

    # Constants held in registers: forward data flow to a fixed point.
    # Values: "U" nothing known yet, "X" not a constant, else the number.
    FIRST = 0
    for (i = 1; i <= n; i++) if (!DATA[i]) { FIRST = i; break }
    for (i = 1; i <= n; i++) for (r = 0; r < 16; r++) { IN[i, r] = "U"; OUT[i, r] = "U" }
    for (iter = 0; iter < 100; iter++) {
        changed = 0
        for (i = 1; i <= n; i++) {
            if (DATA[i]) continue
            for (r = 0; r < 16; r++) {
                v = (i == FIRST) ? "X" : "U"
                nss = split(PRED[i], ss, " ")
                for (k = 1; k <= nss; k++) v = meet(v, OUT[ss[k], r])
                IN[i, r] = v
                NEWV[r] = v
            }
            transfer(i)
            for (r = 0; r < 16; r++) if (OUT[i, r] != NEWV[r]) { OUT[i, r] = NEWV[r]; changed = 1 }
        }
        if (!changed) break
    }

    # Loads from pc: mem_address flags those that take a register address.
    for (i = 1; i <= n; i++) if (!DATA[i] && B[i] ~ /^ldr/) mem_address(i)

    # Loops: a back edge i -> t (t at or before i) whose target reaches i.
    loopcount = 0
    for (i = 1; i <= n; i++) {
        nss = split(SUCC[i], ss, " ")
        for (k = 1; k <= nss; k++) {
            t = ss[k] + 0
            if (A[t] > A[i]) continue
            # Forward reach from t.
            for (j = 1; j <= n; j++) { FW[j] = 0; BW[j] = 0 }
            qh = 1; qt = 0; QUEUE[++qt] = t; FW[t] = 1
            while (qh <= qt) {
                node = QUEUE[qh++]
                nsu = split(SUCC[node], su, " ")
                for (p = 1; p <= nsu; p++) if (!FW[su[p]]) { FW[su[p]] = 1; QUEUE[++qt] = su[p] + 0 }
            }
            if (!FW[i]) continue
            # Nodes that reach i again: the body of the loop.
            qh = 1; qt = 0; QUEUE[++qt] = i; BW[i] = 1
            while (qh <= qt) {
                node = QUEUE[qh++]
                nsu = split(PRED[node], su, " ")
                for (p = 1; p <= nsu; p++) if (!BW[su[p]]) { BW[su[p]] = 1; QUEUE[++qt] = su[p] + 0 }
            }
            loopcount++
            if (FN != "putchar") {
                violation(sprintf("loop from 0x%x back to 0x%x", A[i], A[t]))
                continue
            }
            nmem = 0; memok = 0; hascall = 0; hasexit = 0
            for (j = 1; j <= n; j++) {
                if (!(FW[j] && BW[j])) continue
                if (B[j] == "bl" || B[j] == "blx") hascall = 1
                if (B[j] ~ /^(ldr|str|ldm|stm|push|pop|swp)/) {
                    nmem++
                    if (B[j] == "ldr" && C[j] == "" && mem_address(j) == 4294903572) memok = 1
                }
                nsu = split(SUCC[j], su, " ")
                for (p = 1; p <= nsu; p++) if (!(FW[su[p]] && BW[su[p]])) hasexit = 1
                if (C[j] != "" && (B[j] == "bx" || B[j] ~ /^(pop|ldm)/)) hasexit = 1
            }
            if (hascall || nmem != 1 || !memok || !hasexit)
                violation(sprintf("loop from 0x%x back to 0x%x is no poll of COMSTA0 (0xFFFF0714)", A[i], A[t]))
        }
    }
    if (FN == "putchar" && loopcount != 2)
        violation("has " loopcount " polling loops, expected 2 (before and after the character)")
    if (FN == "putchar") SEEN_PUTCHAR = 1
}

# Address of a load or store as a number, "" when not a constant; flags a
# pc-relative load of a register address.
function mem_address(i,    ops, inner, parts, b, off, addr, w) {
    ops = O[i]
    if (index(ops, "[") == 0) return ""
    inner = substr(ops, index(ops, "[") + 1)
    if (index(inner, "]") == 0) return ""
    post = substr(inner, index(inner, "]") + 1)
    inner = substr(inner, 1, index(inner, "]") - 1)
    split(inner, parts, ",")
    b = reg(parts[1])
    off = 0
    if (2 in parts) { off = imm(parts[2]); if (off == "") return "" }
    if (post ~ /^[ \t]*,/) off = 0   # post-indexed: the address is the base itself
    if (b == 15) {
        addr = A[i] + 8 + off
        if (!(addr in IDX)) { violation(sprintf("load at 0x%x from pc reaches outside the function", A[i])); return "" }
        w = W[IDX[addr]]
        if (w >= 4294901760 && !(addr in RELOC))
            violation(sprintf("load at 0x%x takes register address 0x%08x from a literal pool", A[i], w))
        return ""
    }
    if (b < 0 || IN[i, b] == "X" || IN[i, b] == "U") return ""
    return u32(IN[i, b] + off)
}

# Effect of instruction i on NEWV (the constants in registers).
function transfer(i,    ops, parts, np, d, s, v, x, k, cond, b) {
    b = B[i]; cond = C[i]; ops = O[i]
    if (b == "bl" || b == "blx") {   # a call clobbers r0-r3, r12 and lr
        NEWV[0] = NEWV[1] = NEWV[2] = NEWV[3] = NEWV[12] = NEWV[14] = "X"; return
    }
    if (b ~ /^(cmp|cmn|tst|teq|b|bx|nop)$/) return
    if (b ~ /^(str|ldr)/ && (ops ~ /\]!/ || ops ~ /\][ \t]*,/)) {   # base written back
        x = substr(ops, index(ops, "[") + 1); sub(/[],].*/, "", x); setv(reg(x), "X", cond)
    }
    if (b ~ /^str/ || b == "push") return
    if (b ~ /^(stm)/) { if (ops ~ /!/) { x = ops; sub(/[!,].*/, "", x); setv(reg(x), "X", cond) } return }
    if (b ~ /^(ldm|pop)/) {
        if (b ~ /^ldm/ && ops ~ /!/) { x = ops; sub(/[!,].*/, "", x); setv(reg(x), "X", cond) }
        x = ops; sub(/^[^{]*\{/, "", x); sub(/\}.*/, "", x)
        np = split(x, parts, ",")
        for (k = 1; k <= np; k++) {
            if (parts[k] ~ /-/) { for (d = 0; d < 16; d++) NEWV[d] = "X"; return }   # a register range
            setv(reg(parts[k]), "X", cond)
        }
        return
    }
    np = split(ops, parts, ",")
    d = reg(parts[1])
    if (b ~ /^(umull|smull|umlal|smlal)s?$/) { setv(d, "X", cond); setv(reg(parts[2]), "X", cond); return }
    if (b == "ldrd") { setv(d, "X", cond); setv(reg(parts[2]), "X", cond); return }
    v = "X"
    if ((b == "mov" || b == "mvn") && np == 2) {
        x = imm(parts[2])
        if (x != "") v = (b == "mov") ? u32(x) : u32(4294967295 - u32(x))
        else if (reg(parts[2]) >= 0 && reg(parts[2]) != 15 && b == "mov") v = NEWV[reg(parts[2])]
    } else if (b ~ /^(add|sub|orr|bic|and|eor)$/ && np == 3) {
        s = reg(parts[2]); x = imm(parts[3])
        if (s >= 0 && s != 15 && x != "" && NEWV[s] != "X" && NEWV[s] != "U") {
            if (b == "add") v = u32(NEWV[s] + x)
            else if (b == "sub") v = u32(NEWV[s] - x)
            else v = bitop(NEWV[s], x, b == "orr" ? "or" : b)
        }
        if (s >= 0 && NEWV[s] == "U") v = "U"
    }
    setv(d, v, cond)
}
function setv(r, v, cond) {
    if (r < 0) return
    NEWV[r] = (cond == "") ? v : meet(NEWV[r], v)
    if (cond != "" && v == "X") NEWV[r] = "X"
}

BEGIN {
    FS = "\t"
    nk = split("b bl bx blx mov movs mvn mvns add adds sub subs orr orrs bic bics and ands eor eors " \
               "rsb rsbs rsc rscs adc adcs sbc sbcs lsl lsls lsr lsrs asr asrs ror rors rrx rrxs " \
               "mul muls mla mlas umull umulls smull smulls umlal umlals smlal smlals " \
               "cmp cmn tst teq ldr ldrb ldrh ldrsb ldrsh ldrd ldrt ldrbt str strb strh strd strt strbt " \
               "ldm ldmia ldmib ldmda ldmdb ldmfd ldmea stm stmia stmib stmda stmdb stmfd stmea " \
               "push pop swp swpb mrs msr svc swi nop udf", kk, " ")
    for (i = 1; i <= nk; i++) KNOWN[kk[i]] = 1
    FN = ""; BAD = 0; NFN = 0
}
# A new function, section or member ends the one before.
/^[0-9a-f]+ <[^>]+>:$/ {
    analyse()
    FN = $0; sub(/^[0-9a-f]+ </, "", FN); sub(/>:$/, "", FN)
    NI = 0; split("", A); split("", M); split("", O); split("", W); split("", DATA); split("", RELOC); split("", IDX)
    split("", B); split("", C)
    next
}
/^Disassembly of section|file format|^In archive/ { analyse(); FN = ""; next }
/^[ \t]+[0-9a-f]+: R_ARM_/ { x = $0; sub(/^[ \t]+/, "", x); sub(/:.*/, "", x); RELOC[hexnum(x)] = 1; next }
/^ *[0-9a-f]+:\t/ {
    if (FN == "") next
    NI++
    x = $1; sub(/:.*/, "", x); gsub(/ /, "", x); A[NI] = hexnum(x)
    x = $2; gsub(/ /, "", x); W[NI] = hexnum(x)
    M[NI] = $3; ops = ""
    for (f = 4; f <= NF; f++) ops = ops (f > 4 ? "\t" : "") $f
    sub(/[ \t]*[@;].*$/, "", ops)
    O[NI] = ops
    DATA[NI] = (M[NI] ~ /^\./)
    next
}
END {
    analyse()
    if (NFN == 0) { print "no functions found in the disassembly"; exit 1 }
    if (!SEEN_PUTCHAR) { print "putchar not found in the disassembly"; BAD = 1 }
    print "functions " NFN
    exit BAD
}
'

# Runs the analysis over the given archives or objects.
check() {
    listing=$(mktemp) || { echo "cannot create a temporary file" >&2; return 1; }
    if ! "$OBJDUMP" -dr "$@" >"$listing"; then
        echo "FAIL: $OBJDUMP could not disassemble $*" >&2
        rm -f "$listing"
        return 1
    fi
    awk "$ANALYSE" "$listing"
    status=$?
    rm -f "$listing"
    return $status
}

# Each fixture below holds one fault the check must find (or, the last one,
# code it must accept); the self-test assembles them and runs the check.
self_test() {
    dir=$(mktemp -d) || { echo "cannot create a temporary directory" >&2; exit 1; }
    trap 'rm -rf "$dir"' EXIT
    if ! command -v "$AS" >/dev/null 2>&1; then
        if [ "${CI:-}" = true ]; then echo "FAIL: assembler $AS not found" >&2; exit 1; fi
        echo "SKIP: assembler $AS not found" >&2; exit $SKIP
    fi
    good_putchar='
        .section .text.putchar,"ax",%progbits
        .global putchar
    putchar:
        mvn r3, #61440
    1:  ldr r2, [r3, #-2283]
        tst r2, #64
        beq 1b
        str r0, [r3, #-2303]
        mvn r3, #61440
    2:  ldr r2, [r3, #-2283]
        tst r2, #64
        beq 2b
        cmp r0, #10
        moveq r2, #13
        streq r2, [r3, #-2303]
        bx lr
    '
    cat >"$dir/loop_in_tgo.s" <<EOF
        .section .text.TGo,"ax",%progbits
        .global TGo
    TGo:
        mov r3, #0
    1:  add r3, r3, #1
        cmp r3, r0
        blo 1b
        bx lr
    $good_putchar
EOF
    cat >"$dir/putchar_polls_comrx.s" <<EOF
        .section .text.putchar,"ax",%progbits
        .global putchar
    putchar:
        mvn r3, #61440
    1:  ldr r2, [r3, #-2303]
        tst r2, #64
        beq 1b
    2:  ldr r2, [r3, #-2283]
        tst r2, #64
        beq 2b
        bx lr
EOF
    cat >"$dir/putchar_writes_in_loop.s" <<EOF
        .section .text.putchar,"ax",%progbits
        .global putchar
    putchar:
        mvn r3, #61440
    1:  str r0, [r3, #-2303]
        ldr r2, [r3, #-2283]
        tst r2, #64
        beq 1b
    2:  ldr r2, [r3, #-2283]
        tst r2, #64
        beq 2b
        bx lr
EOF
    cat >"$dir/putchar_one_wait.s" <<EOF
        .section .text.putchar,"ax",%progbits
        .global putchar
    putchar:
        mvn r3, #61440
    1:  ldr r2, [r3, #-2283]
        tst r2, #64
        beq 1b
        str r0, [r3, #-2303]
        bx lr
EOF
    cat >"$dir/putchar_base_changes.s" <<EOF
        .section .text.putchar,"ax",%progbits
        .global putchar
    putchar:
        mvn r3, #61440
    1:  ldr r2, [r3, #-2283]
        add r3, r3, #4
        tst r2, #64
        beq 1b
    2:  ldr r2, [r3, #-2283]
        tst r2, #64
        beq 2b
        bx lr
EOF
    cat >"$dir/base_from_pool.s" <<EOF
        .section .text.UrtSta,"ax",%progbits
        .global UrtSta
    UrtSta:
        ldr r3, =0xFFFF0714
        ldr r0, [r3]
        bx lr
        .ltorg
    $good_putchar
EOF
    cat >"$dir/accepted.s" <<EOF
        .section .text.AdcAdj,"ax",%progbits
        .global AdcAdj
    AdcAdj:
        cmp r0, #3
        beq 2f
    1:  mov r0, #1
        bx lr
    2:  ldr r1, =711
        cmp r1, r0
        b 1b
        .ltorg
        .section .text.UrtWr,"ax",%progbits
        .global UrtWr
    UrtWr:
        mvn r1, #61440
        ldr r3, [r1, #-2283]
        ands r0, r3, #64
        bxeq lr
        b putchar
    $good_putchar
EOF
    failures=0
    for fixture in loop_in_tgo putchar_polls_comrx putchar_writes_in_loop putchar_one_wait putchar_base_changes \
                   base_from_pool accepted; do
        if ! "$AS" -mcpu=arm7tdmi -o "$dir/$fixture.o" "$dir/$fixture.s"; then
            echo "FAIL: cannot assemble fixture $fixture" >&2; exit 1
        fi
        output=$(check "$dir/$fixture.o" 2>&1); status=$?
        if [ "$fixture" = accepted ]; then want=0; else want=1; fi
        if [ "$status" -ne "$want" ]; then
            echo "FAIL: fixture $fixture: exit $status, expected $want" >&2
            echo "$output" | sed 's/^/    /' >&2
            failures=$((failures + 1))
        else
            echo "ok: fixture $fixture: $(echo "$output" | head -n 1)"
        fi
    done
    [ "$failures" -eq 0 ] || exit 1
    exit 0
}

if ! command -v "$OBJDUMP" >/dev/null 2>&1; then
    echo "FAIL: $OBJDUMP not found" >&2
    exit 1
fi

[ "$SELF_TEST" -eq 1 ] && self_test
[ $# -ge 1 ] || usage

for input in "$@"; do
    if [ ! -e "$input" ]; then
        if [ "${CI:-}" = true ]; then
            echo "FAIL: $input does not exist; in CI the target build must run first" >&2
            exit 1
        fi
        echo "SKIP: $input does not exist; build the target preset first" >&2
        exit $SKIP
    fi
done

check "$@"
status=$?
if [ "$status" -eq 0 ]; then echo "ok: $*"; else echo "FAIL: $*" >&2; fi
exit $status
