@ Reports a run-time error through semihosting instead of an application exit.
    .include "vectors.inc"
    .text
    .global reset
reset:
    semihosting_exit 0x20023
    b reset
