    .text
    .global reset
reset:
    b reset
