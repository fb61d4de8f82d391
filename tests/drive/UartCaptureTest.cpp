// The UART output a driving program has not read: consumption trims it, and
// however long nobody reads, it stays within its limit, newest kept.
#include <gtest/gtest.h>

#include <string>

#include "UartCapture.h"

namespace vostrel::drive {
namespace {

void append(UartCapture& capture, const std::string& text) {
    for (char c : text) capture.append(static_cast<uint8_t>(c));
}

TEST(UartCapture, ConsumingTrimsTheUnreadAndKeepsItAsRecent) {
    UartCapture capture;
    append(capture, "first line\nsecond");
    // "first line" and its newline make 11 characters, which leaves the 6 of "second"; the total
    // stays at 17 because consuming does not lower it.
    capture.consume(11);
    EXPECT_EQ(capture.unread(), "second");
    EXPECT_EQ(capture.recent(), "first line\nsecond");
    capture.consume(100);  // more than there is: all
    EXPECT_EQ(capture.unread(), "");
    EXPECT_EQ(capture.total(), 17u);
    EXPECT_EQ(capture.dropped(), 0u);
}

TEST(UartCapture, UnreadOutputStaysWithinTheLimitNewestKept) {
    UartCapture capture(64);
    std::string sent;
    for (int i = 0; i < 10000; ++i) sent.push_back(static_cast<char>('a' + i % 26));
    append(capture, sent);
    EXPECT_LE(capture.unread().size(), 64u);
    // The lower bound lets the capture drop old output in chunks, down to half the limit, instead
    // of one byte per append.
    EXPECT_GE(capture.unread().size(), 32u);
    EXPECT_EQ(std::string(capture.unread()), sent.substr(sent.size() - capture.unread().size()));
    // Nothing is consumed in this test, so each byte sent is either dropped or still unread.
    EXPECT_EQ(capture.dropped() + capture.unread().size(), sent.size());
    EXPECT_EQ(capture.total(), sent.size());
}

TEST(UartCapture, RecentOutputIsBounded) {
    UartCapture capture;
    const std::string block(UartCapture::kRecentLimit / 3, 'x');
    for (int i = 0; i < 10; ++i) {
        // Each round adds a third of the limit and a digit, so ten rounds overfill it about three
        // times and the last digit must still end the text.
        append(capture, block + std::to_string(i));
        capture.consume(capture.unread().size());
    }
    const std::string recent = capture.recent();
    EXPECT_EQ(recent.size(), UartCapture::kRecentLimit);
    EXPECT_EQ(recent.back(), '9');
    // One burst of twice the limit must also leave the recent output exactly full, ending in its
    // last characters.
    append(capture, std::string(2 * UartCapture::kRecentLimit, 'y') + "end");
    capture.consume(capture.unread().size());
    EXPECT_EQ(capture.recent().size(), UartCapture::kRecentLimit);
    EXPECT_EQ(capture.recent().substr(UartCapture::kRecentLimit - 3), "end");
}

}  // namespace
}  // namespace vostrel::drive
