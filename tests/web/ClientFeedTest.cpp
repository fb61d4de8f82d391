// What a page has still to be sent stays bounded however long it does not
// take it, keeps the newest of everything, and says what it gave up.
#include "ClientFeed.h"

#include <gtest/gtest.h>

#include <string>

namespace vostrel::web {
namespace {

// The lines come to 208890 bytes (6 for each of the 20000, plus 88890 digits), so kUartLimit has
// to stay below that for anything to be dropped. The bound is checked after every write, not just
// at the end.
TEST(ClientFeed, UartOutputKeepsTheNewestAndCountsTheRest) {
    ClientFeed feed;
    std::string all;
    for (int i = 0; i < 20000; ++i) {
        const std::string line = "line " + std::to_string(i) + "\n";
        feed.uart(line);
        all += line;
        ASSERT_LE(feed.pendingBytes(), ClientFeed::kUartLimit);
    }
    EXPECT_EQ(feed.pendingBytes(), ClientFeed::kUartLimit);
    EXPECT_EQ(feed.uartDropped(), all.size() - ClientFeed::kUartLimit);
    const std::string message = feed.take();
    EXPECT_NE(message.find("\"uartDropped\":" + std::to_string(all.size() - ClientFeed::kUartLimit)), std::string::npos);
    EXPECT_NE(message.find("line 19999\\u000a\""), std::string::npos);
    EXPECT_EQ(message.find("line 0\\u000a"), std::string::npos);
    EXPECT_FALSE(feed.pending());
    EXPECT_EQ(feed.uartDropped(), 0u);
}

TEST(ClientFeed, OneHugeWriteIsCutToTheLimitToo) {
    ClientFeed feed;
    feed.uart("old");
    // The 3 bytes waiting and these kUartLimit + 5 are 8 over the limit, hence the count of 8
    // below.
    feed.uart(std::string(ClientFeed::kUartLimit + 5, 'n'));
    EXPECT_EQ(feed.pendingBytes(), ClientFeed::kUartLimit);
    EXPECT_EQ(feed.uartDropped(), 8u);
}

TEST(ClientFeed, SamplesNoticesAndStateAreBounded) {
    ClientFeed feed;
    for (size_t i = 0; i < 3 * ClientFeed::kSampleLimit; ++i)
        feed.sample({static_cast<double>(i), 0.5, 0.25, 0.125, 3, 0.0625});
    EXPECT_EQ(feed.pendingSamples(), ClientFeed::kSampleLimit);
    EXPECT_EQ(feed.samplesDropped(), 2 * ClientFeed::kSampleLimit);
    for (int i = 0; i < 100; ++i) feed.notice("notice " + std::to_string(i));
    feed.notice(std::string(1000, 'x'));
    feed.state("{\"seconds\":1}");
    feed.state("{\"seconds\":2}");
    const std::string message = feed.take();
    // With a kSampleLimit of 1000 the samples run from 0 to 2999 and the first 2000 go, so 1999 is
    // the newest one dropped.
    EXPECT_NE(message.find("[2999,0.5,0.25,0.125,3,0.0625]"), std::string::npos);
    EXPECT_EQ(message.find("[1999,"), std::string::npos);
    // Of 101 notices 16 stay: 85 to 99 and the long one.
    EXPECT_EQ(message.find("notice 84\""), std::string::npos);
    EXPECT_NE(message.find("notice 85\""), std::string::npos);
    EXPECT_NE(message.find('"' + std::string(200, 'x') + '"'), std::string::npos);  // a notice is cut to 200 bytes
    EXPECT_NE(message.find("\"state\":{\"seconds\":2}}"), std::string::npos);
    EXPECT_EQ(message.find("\"seconds\":1"), std::string::npos);
}

TEST(ClientFeed, AResetDropsTheOldRunOnce) {
    ClientFeed feed;
    EXPECT_FALSE(feed.pending());
    feed.uart("before");
    feed.sample({1, 0, 0, 0, 0});
    feed.reset();
    feed.uart("after");
    EXPECT_TRUE(feed.pending());
    const std::string first = feed.take();
    EXPECT_NE(first.find("{\"reset\":true,\"uart\":\"after\""), std::string::npos);
    EXPECT_EQ(first.find("before"), std::string::npos);
    EXPECT_NE(first.find("\"samples\":[]"), std::string::npos);
    feed.uart("x");
    // take() clears the reset mark with the rest, so only the first message after a reset carries
    // it.
    EXPECT_NE(feed.take().find("{\"reset\":false,"), std::string::npos);
}

TEST(ClientFeed, AnEmptyMessageIsStillWholeJson) {
    ClientFeed feed;
    feed.reset();
    // Compared whole, so the order of the members is fixed too: each is written even when empty,
    // and a state never given is null.
    EXPECT_EQ(feed.take(),
              "{\"reset\":true,\"uart\":\"\",\"uartDropped\":0,\"samples\":[],\"notices\":[],\"state\":null}");
}

}  // namespace
}  // namespace vostrel::web
