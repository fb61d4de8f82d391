#include "TouchedRegisters.h"

#include <algorithm>

#include "RegisterNames.h"

namespace vostrel::web {

void TouchedRegisters::add(uint32_t address, bool write, const char* name) {
    const uint32_t word = address & ~3u;
    const char* only = board::registerName(word);  // all its names in one where it has several
    if (!name || (only && name == std::string_view(only)))
        settled_.set(slotOf(address, write));  // one name at this address, whatever the board's state
    if (!name) return;
    const Register touched{name, word};
    const auto before = [](const Register& a, const Register& b) {
        return a.address != b.address ? a.address < b.address : a.name < b.name;
    };
    const auto at = std::lower_bound(registers_.begin(), registers_.end(), touched, before);
    if (at == registers_.end() || at->address != touched.address || at->name != touched.name)
        registers_.insert(at, touched);
}

void TouchedRegisters::clear() {
    registers_.clear();
    settled_.reset();
}

}  // namespace vostrel::web
