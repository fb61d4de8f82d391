/*
 * Forwards the host's register reads and writes to one process-wide bus, checking for null on each
 * access.
 */
#include "Bus.h"

#include <cstdio>
#include <cstdlib>

#include "RegAccess.h"

namespace vostrel {
namespace {
// Borrowed, never deleted here: a bus must stay alive while installed.
Bus* current = nullptr;

Bus& bus() {
    if (current == nullptr) {
        std::fputs("register access without an installed Bus\n", stderr);
        std::abort();
    }
    return *current;
}
} // namespace

void installBus(Bus* bus) { current = bus; }
Bus* installedBus() { return current; }

uint32_t hostRead32(uint32_t address) { return bus().read(address, 4); }
void hostWrite32(uint32_t address, uint32_t value) { bus().write(address, 4, value); }
void hostWrite8(uint32_t address, uint8_t value) { bus().write(address, 1, value); }

} // namespace vostrel
