#include "SymbolNames.h"

#include <algorithm>
#include <stdexcept>

#include "DebugInfo.h"

namespace vostrel::drive {
namespace {

constexpr std::string_view kAnonymous = "(anonymous namespace)::";

// "delay(unsigned long)" -> "delay", "app::Meter::read() const" ->
// "app::Meter::read", "Gate::operator()(int)" -> "Gate::operator()"; empty
// for a name that is no function's.
std::string withoutParameters(std::string_view name) {
    for (std::string_view qualifier : {" const", " volatile", " &&", " &"})
        if (name.ends_with(qualifier)) name.remove_suffix(qualifier.size());
    if (!name.ends_with(')')) return {};
    int depth = 0;
    for (size_t i = name.size(); i-- > 0;) {
        if (name[i] == ')') ++depth;
        else if (name[i] == '(' && --depth == 0) return i > 0 ? std::string(name.substr(0, i)) : std::string();
    }
    return {};
}

std::string withoutAnonymousNamespaces(std::string name) {
    for (size_t at; (at = name.find(kAnonymous)) != std::string::npos;) name.erase(at, kAnonymous.size());
    return name;
}

}  // namespace

SymbolNames::SymbolNames(const std::vector<emu::ImageSymbol>& symbols) {
    for (const emu::ImageSymbol& symbol : symbols) {
        const Candidate candidate{symbol.address, symbol.name};
        add(Linkage, symbol.name, candidate);
        const std::string demangled = emu::coverage::demangle(symbol.name);
        if (demangled == symbol.name) continue;  // a C name, or no C++ name at all
        add(Demangled, demangled, candidate);
        // A copy the compiler made of a function ("f(int) [clone .constprop.0]")
        // is found by its own names only: "f" is the function itself.
        if (demangled.find(" [clone ") != std::string::npos) continue;
        const std::string plain = withoutParameters(demangled);
        if (!plain.empty()) add(WithoutParameters, plain, candidate);
        if (demangled.find(kAnonymous) == std::string::npos) continue;
        add(WithoutAnonymousNamespace, withoutAnonymousNamespaces(demangled), candidate);
        if (!plain.empty()) add(WithoutAnonymousNamespace, withoutAnonymousNamespaces(plain), candidate);
    }
}

void SymbolNames::add(Form form, std::string key, const Candidate& candidate) {
    std::vector<Candidate>& found = byName_[form][std::move(key)];
    const bool known = std::any_of(found.begin(), found.end(),
                                   [&](const Candidate& c) { return c.address == candidate.address; });
    if (!known) found.push_back(candidate);  // one address known by several names is one symbol
}

std::optional<uint32_t> SymbolNames::find(std::string_view name) const {
    for (const auto& names : byName_) {
        const auto it = names.find(std::string(name));
        if (it == names.end()) continue;
        const std::vector<Candidate>& found = it->second;
        if (found.size() == 1) return found.front().address;
        std::string message = "\"" + std::string(name) + "\" names " + std::to_string(found.size()) + " symbols:";
        for (const Candidate& c : found) message += " " + c.linkageName + " at " + emu::hex32(c.address) + ",";
        message.back() = ';';
        throw std::invalid_argument(message + " give one of their own names");
    }
    return std::nullopt;
}

}  // namespace vostrel::drive
