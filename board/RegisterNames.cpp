// RegisterNames.cpp - the name of every register of the map: those the
// board's blocks declare, and the chip's others, which no block models.
#include "RegisterNames.h"

#include <algorithm>
#include <string>
#include <vector>

#include "Board.h"
#include "ioVostrel.h"

namespace vostrel::board {
namespace {

#define ENTRY(name) {#name, MMR_BASE + Z_##name}

// Registers of the map that no block of the board models: reaching one is an
// unmapped access, reported as a register this board does not model.
constexpr RegisterEntry kUnmodelled[] = {
    ENTRY(IRQSTA), ENTRY(IRQSIG), ENTRY(IRQEN), ENTRY(IRQCLR), ENTRY(SWICFG), ENTRY(IRQBASE),
    ENTRY(IRQVEC), ENTRY(IRQP0), ENTRY(IRQP1), ENTRY(IRQP2), ENTRY(IRQP3), ENTRY(IRQCONN),
    ENTRY(IRQCONE), ENTRY(IRQCLRE), ENTRY(IRQSTAN), ENTRY(FIQSTA), ENTRY(FIQSIG),
    ENTRY(FIQEN), ENTRY(FIQCLR), ENTRY(FIQVEC), ENTRY(FIQSTAN), ENTRY(REMAP), ENTRY(RSTSTA),
    ENTRY(RSTCLR), ENTRY(PLLSTA), ENTRY(POWKEY1), ENTRY(POWCON0), ENTRY(POWKEY2), ENTRY(PLLKEY1),
    ENTRY(PLLCON), ENTRY(PLLKEY2), ENTRY(POWKEY3), ENTRY(POWKEY4), ENTRY(GP0KEY1), ENTRY(GP0CON1),
    ENTRY(GP0KEY2), ENTRY(I2CMCON), ENTRY(I2CMSTA), ENTRY(I2CMRX), ENTRY(I2CMTX), ENTRY(I2CMCNT0),
    ENTRY(I2CMCNT1), ENTRY(I2CADR0), ENTRY(I2CADR1), ENTRY(I2CREP), ENTRY(I2CDIV), ENTRY(I2CSCON),
    ENTRY(I2CSSTA), ENTRY(I2CSRX), ENTRY(I2CSTX), ENTRY(I2CALT), ENTRY(I2CID0), ENTRY(I2CID1),
    ENTRY(I2CID2), ENTRY(I2CID3), ENTRY(I2CFSTA), ENTRY(I2CRCON), ENTRY(SPISTA), ENTRY(SPIRX),
    ENTRY(SPITX), ENTRY(SPIDIV), ENTRY(SPICON), ENTRY(FEESTA), ENTRY(FEEMOD), ENTRY(FEECON),
    ENTRY(FEEDAT), ENTRY(FEEADR), ENTRY(FEESIGN), ENTRY(FEEPRO), ENTRY(FEEHIDE), ENTRY(PWMCON),
    ENTRY(PWM0COM0), ENTRY(PWM0COM1), ENTRY(PWM0COM2), ENTRY(PWM0LEN), ENTRY(PWM1COM0),
    ENTRY(PWM1COM1), ENTRY(PWM1COM2), ENTRY(PWM1LEN), ENTRY(PWM2COM0), ENTRY(PWM2COM1),
    ENTRY(PWM2COM2), ENTRY(PWM2LEN), ENTRY(PWMCLRI),
};

#undef ENTRY

// An address's names, all in one ("COMTX/COMRX/COMDIV0") where it has several.
struct AddressName {
    uint32_t address;
    std::string name;
};

struct Names {
    std::vector<RegisterEntry> table;
    std::vector<AddressName> byAddress;  // in address order
};

// The blocks declare their registers on a board of their own, built once:
// the names are the same on every board.
Names collectNames() {
    static const Board reference{BoardConfig{}};
    Names names;
    for (const RegisterBlock* block : reference.blocks())
        for (const RegisterInfo& r : block->registers()) names.table.push_back({r.name, MMR_BASE + r.offset});
    names.table.insert(names.table.end(), std::begin(kUnmodelled), std::end(kUnmodelled));
    std::stable_sort(names.table.begin(), names.table.end(),
                     [](const RegisterEntry& a, const RegisterEntry& b) { return a.address < b.address; });
    for (const RegisterEntry& entry : names.table) {
        if (!names.byAddress.empty() && names.byAddress.back().address == entry.address)
            names.byAddress.back().name += std::string("/") + entry.name;
        else
            names.byAddress.push_back({entry.address, entry.name});
    }
    return names;
}

const Names& names() {
    static const Names all = collectNames();
    return all;
}

}  // namespace

std::span<const RegisterEntry> registerTable() { return names().table; }

const char* registerName(uint32_t address) {
    const std::vector<AddressName>& byAddress = names().byAddress;
    const auto at = std::lower_bound(byAddress.begin(), byAddress.end(), address,
                                     [](const AddressName& n, uint32_t a) { return n.address < a; });
    return at != byAddress.end() && at->address == address ? at->name.c_str() : nullptr;
}

}  // namespace vostrel::board
