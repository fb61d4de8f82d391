@ The exit program assembled without debug information.
    .include "exit.s"
