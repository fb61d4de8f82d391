@ Functions whose stack use the code does not bound, each for its own reason.
        .include "Frame.inc"

        function main
        bl      leaves_bytes
        bl      variable_frame
        bl      grows_in_loop
1:      b       1b
        .size   main, . - main

        function leaves_bytes
        push    {r4}
        bx      lr
        .size   leaves_bytes, . - leaves_bytes

        function variable_frame
        sub     sp, sp, r0
        bx      lr
        .size   variable_frame, . - variable_frame

        function grows_in_loop
1:      push    {r0}
        subs    r0, r0, #1
        bne     1b
        bx      lr
        .size   grows_in_loop, . - grows_in_loop
