@ Recursion: countdown calls itself (8 bytes a level); ping and pong call
@ each other (8 and 16 bytes).
        .include "Frame.inc"

        function main
        push    {r4, lr}
        mov     r0, #5
        bl      countdown
        bl      ping
        pop     {r4, pc}
        .size   main, . - main

        function countdown
        push    {r4, lr}
        subs    r0, r0, #1
        blne    countdown
        pop     {r4, pc}
        .size   countdown, . - countdown

        function ping
        push    {r4, lr}
        subs    r0, r0, #1
        blne    pong
        pop     {r4, pc}
        .size   ping, . - ping

        function pong
        push    {r4-r6, lr}
        bl      ping
        pop     {r4-r6, pc}
        .size   pong, . - pong
