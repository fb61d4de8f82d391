// Inlined helpers called from a loop, then main returns: every statement
// that ran, the callers' and the helpers', has its count.
#include "InlineHelpers.h"

int main() {
    int total = 0;
    for (int i = 0; i < 2000; i += 100) {
        inline_helpers::show(i);
        total += inline_helpers::clipped(i);
    }
    return total & 0xFF;
}
