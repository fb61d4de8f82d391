/* The status flags of the double-precision arithmetic: the first byte of the
 * image's 4 zero-initialised bytes. The soft-float routines keep no flags, so
 * the object is kept by the linker script rather than by a reference. */
#include <stdint.h>

__attribute__((aligned(4), used, section(".bss.__FloatingPointEnvironment")))
volatile uint8_t __FloatingPointEnvironment[4]; /* NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): the toolchain's name */
