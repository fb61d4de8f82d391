// TouchedRegisters.h - the registers of the window the firmware has read or
// written at least once since reset, in the register map's address order:
// the page's register list shows what the firmware on the board uses,
// whichever firmware that is.
#pragma once

#include <bitset>
#include <cstdint>
#include <string_view>
#include <vector>

namespace vostrel::web {

class TouchedRegisters {
public:
    struct Register {
        std::string_view name;  // as the board names the register an access reaches ("COMTX", "COMDIV0")
        uint32_t address;       // its word
    };

    // One access to the window. `nameOf(address, write)` names the register
    // it reaches now (nullptr: none, and the board warns of it); it is asked
    // only for an access not yet settled, so that the many accesses to
    // registers already listed cost a bit test.
    template <typename NameOf>
    void heard(uint32_t address, bool write, NameOf nameOf) {
        if (address < kWindow || settled_.test(slotOf(address, write))) return;
        add(address, write, nameOf(address, write));
    }
    void clear();
    const std::vector<Register>& registers() const { return registers_; }

private:
    static constexpr uint32_t kWindow = 0xFFFF0000;
    static constexpr size_t kSlots = size_t{2} * (0x10000 / 4);  // each word of the window, each direction
    static size_t slotOf(uint32_t address, bool write) { return size_t{(address - kWindow) >> 2} * 2 + (write ? 1 : 0); }
    void add(uint32_t address, bool write, const char* name);

    std::vector<Register> registers_;  // in address order, then by name
    // The slots whose accesses always reach the one register already listed:
    // all but the UART's shared addresses, whose register depends on the
    // divisor-access bit.
    std::bitset<kSlots> settled_;
};

}  // namespace vostrel::web
