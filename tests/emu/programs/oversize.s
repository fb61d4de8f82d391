@ More code than flash holds.
    .text
    .global reset
reset:
    b reset
    .space 0x11000
