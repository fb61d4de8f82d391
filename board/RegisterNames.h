// RegisterNames.h - names of the registers of the chip's register window.
#pragma once

#include <cstdint>
#include <span>

namespace vostrel::board {

struct RegisterEntry {
    const char* name;
    uint32_t address;
};

// All registers of the map, in address order (those sharing one in the order
// their block declares them). COMTX, COMRX and COMDIV0 share one address, as
// do COMIEN0 and COMDIV1.
std::span<const RegisterEntry> registerTable();

// The register at an address, or nullptr. A shared UART address gets all its
// names in one ("COMTX/COMRX/COMDIV0", "COMIEN0/COMDIV1"); the board's
// registerNameForAccess picks the one an access reaches.
const char* registerName(uint32_t address);

}  // namespace vostrel::board
