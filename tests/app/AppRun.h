// AppRun.h - runs the host build of the application against a scripted
// register file for a given number of passes of its endless loop.
#pragma once

#include <cstdint>
#include <string>

#include "ScriptedRegisterFile.h"

namespace vostrel::test {

class AppRun {
public:
    // Registers read 0 except GP2DAT (start input high) and COMSTA0
    // (transmitter ready, nothing received).
    AppRun();

    // Runs main from its start until `passes` passes of its loop are
    // complete (0: just the start-up sequence). A pass begins with the write
    // to T3CLRI that clears timer 3, so the run ends at the write that would
    // begin the next pass.
    void run(unsigned passes);

    // Makes every pass see a new ADC0 result `raw` with ADC0CON reading
    // `adc0con` (so the gain code is fixed whatever AdcAdj writes).
    void adc0(uint32_t raw, uint32_t adc0con);

    // The bytes written to COMTX (32-bit writes to the UART data address).
    std::string uart() const;
    // The accesses of pass k (1-based).
    Trace pass(unsigned k) const;

    ScriptedRegisterFile rf;

private:
    unsigned passes_ = 0;
};

}  // namespace vostrel::test
