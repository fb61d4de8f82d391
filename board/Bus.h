// Bus.h - the seam between firmware code built for the host and whatever
// plays the chip's register window: a scripted register file in unit tests,
// the board's peripheral models in the emulator.
#pragma once

#include <cstdint>

namespace vostrel {

class Bus {
public:
    virtual ~Bus() = default;
    // width is the access size in bytes: 1, 2 or 4.
    virtual uint32_t read(uint32_t address, unsigned width) = 0;
    virtual void write(uint32_t address, unsigned width, uint32_t value) = 0;
};

// The bus that host builds of the drivers and the application talk to.
// Installing nullptr removes it; an access without a bus aborts the process.
void installBus(Bus* bus);
Bus* installedBus();

// Installs a bus for the lifetime of a scope and restores the previous one.
class ScopedBus {
public:
    explicit ScopedBus(Bus& bus) : previous_(installedBus()) { installBus(&bus); }
    ~ScopedBus() { installBus(previous_); }
    ScopedBus(const ScopedBus&) = delete;
    ScopedBus& operator=(const ScopedBus&) = delete;

private:
    Bus* previous_;
};

} // namespace vostrel
