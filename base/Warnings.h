// Warnings.h - what a run tells its user about what the board or the core
// cannot do as the firmware may expect: each kind of trouble once, not once
// per access, and no more than kKept of them however the firmware behaves;
// the rest are only counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace vostrel::board {

class Warnings {
public:
    static constexpr size_t kKept = 100;
    // Keys remembered for telling a new warning from an old one; past this
    // many, every further warning is counted as suppressed.
    static constexpr size_t kKeysKept = 4096;

    // Records text unless a warning with this key was recorded before.
    void once(const std::string& key, const std::string& text);

    const std::vector<std::string>& all() const { return texts_; }  // the first kKept
    uint64_t suppressed() const { return suppressed_; }
    // Called with each new warning as it is recorded.
    void setListener(std::function<void(const std::string&)> listener) { listener_ = std::move(listener); }

    // The key of one kind of access (`what`) at one address.
    static std::string accessKey(const char* what, uint32_t address, bool write);

private:
    std::set<std::string> keys_;
    std::vector<std::string> texts_;
    uint64_t suppressed_ = 0;
    std::function<void(const std::string&)> listener_;
};

}  // namespace vostrel::board
