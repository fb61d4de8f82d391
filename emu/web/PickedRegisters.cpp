/*
 * Turns a typed list of names into register entries by looking each one up in the board's register
 * table. The first unknown name ends the whole request, so a caller gets the full list or none.
 */
#include "PickedRegisters.h"

#include <algorithm>
#include <cctype>

#include "RegisterNames.h"

namespace vostrel::web {

std::optional<std::vector<TouchedRegisters::Register>> pickRegisters(std::string_view names, std::string& error) {
    constexpr std::string_view kBetween = " ,";
    std::vector<TouchedRegisters::Register> picked;
    for (size_t start = names.find_first_not_of(kBetween); start != std::string_view::npos;) {
        // The last name has no separator after it; the npos found then is cut to the text's
        // length.
        const size_t end = std::min(names.find_first_of(kBetween, start), names.size());
        std::string name(names.substr(start, end - start));
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        const auto table = board::registerTable();
        const auto entry = std::find_if(table.begin(), table.end(), [&](const auto& e) { return name == e.name; });
        if (entry == table.end()) {
            error = "no register is named \"" + name.substr(0, 20) + "\"";
            return std::nullopt;
        }
        const auto same = [&](const TouchedRegisters::Register& r) { return r.name == entry->name; };
        // Stores the table's name, not the local string: Register holds only a view, and `name` is
        // gone after this pass.
        if (std::none_of(picked.begin(), picked.end(), same)) picked.push_back({entry->name, entry->address});
        start = names.find_first_not_of(kBetween, end);
    }
    if (picked.empty()) {
        error = "no register is named";
        return std::nullopt;
    }
    return picked;
}

}  // namespace vostrel::web
