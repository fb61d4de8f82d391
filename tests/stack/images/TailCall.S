@ Tail calls: tail_after_epilogue frees its 8 bytes before branching to
@ callee24, so its chain costs 24, not 32; tail_twice branches to it, so
@ its chain costs 24 as well.
        .include "Frame.inc"

        function main
        push    {r4, lr}
        bl      tail_twice
        pop     {r4, pc}
        .size   main, . - main

        function tail_twice
        b       tail_after_epilogue
        .size   tail_twice, . - tail_twice

        function tail_after_epilogue
        push    {r4, lr}
        pop     {r4, lr}
        b       callee24
        .size   tail_after_epilogue, . - tail_after_epilogue

        leaf    callee24, r4-r8
