#include "UartCapture.h"

#include <algorithm>

namespace vostrel::drive {

void UartCapture::append(uint8_t byte) {
    ++total_;
    unread_.push_back(static_cast<char>(byte));
    if (unread_.size() > limit_) {
        // Half the limit at once, so that a board nobody reads does not move
        // the whole buffer for every byte.
        const size_t drop = unread_.size() - limit_ / 2;
        remember(std::string_view(unread_).substr(0, drop));
        unread_.erase(0, drop);
        dropped_ += drop;
    }
}

void UartCapture::consume(size_t count) {
    count = std::min(count, unread_.size());
    remember(std::string_view(unread_).substr(0, count));
    unread_.erase(0, count);
}

void UartCapture::remember(std::string_view bytes) {
    if (bytes.size() >= kRecentLimit) {
        recent_.assign(bytes.substr(bytes.size() - kRecentLimit));
        return;
    }
    recent_.append(bytes);
    if (recent_.size() > kRecentLimit) recent_.erase(0, recent_.size() - kRecentLimit);
}

}  // namespace vostrel::drive
