// The plot's decimation: what it keeps is exactly the first, last, lowest
// and highest sample of each bucket, in bounded memory however long the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "DecimatedSeries.h"

namespace vostrel::trace::test {
namespace {

using Point = DecimatedSeries::Point;

// What the series should keep, worked out from all the samples.
std::vector<Point> bruteForce(const std::vector<Point>& samples, Cycles width) {
    std::vector<Point> out;
    size_t i = 0;
    while (i < samples.size()) {
        const Cycles bucket = samples[i].t / width;
        // Samples i up to but not including j form the bucket. The strict comparisons below keep
        // the earliest of equal extremes, and the series has to choose the same way.
        size_t j = i, low = i, high = i;
        while (j < samples.size() && samples[j].t / width == bucket) {
            if (samples[j].v < samples[low].v) low = j;
            if (samples[j].v > samples[high].v) high = j;
            ++j;
        }
        // Candidates go out in time order, and one equal to the point just written is skipped.
        // Values 3, 1, 5, 2 keep all four points; a rising 1, 2, 3 keeps only two, as its first is
        // also the lowest and its last the highest.
        for (size_t k : {i, std::min(low, high), std::max(low, high), j - 1})
            if (out.empty() || !(out.back() == samples[k])) out.push_back(samples[k]);
        // Sample i always belongs to its own bucket, so j has moved on by at least one and the
        // loop ends.
        i = j;
    }
    return out;
}

TEST(DecimatedSeries, KeepsFirstLastLowestAndHighestOfEachBucket) {
    // The fixed seed makes a failure repeatable.
    std::mt19937_64 random(7);
    std::uniform_int_distribution<Cycles> gap(0, 40);
    std::normal_distribution<double> step(0, 1);
    for (size_t buckets : {2u, 16u, 256u}) {
        SCOPED_TRACE(buckets);
        DecimatedSeries series(buckets);
        std::vector<Point> samples;
        Cycles t = 3;
        double v = 0;
        for (int i = 0; i < 20000; ++i) {
            t += gap(random);  // repeated times too
            v += step(random);
            samples.push_back({t, v});
            series.add(t, v);
        }
        // The latest sample must fall in an existing bucket, and not too early: with 16 buckets
        // its index lies between 7 and 15.
        EXPECT_LE(t / series.bucketWidth(), buckets - 1);
        EXPECT_GE(t / series.bucketWidth(), buckets / 2 - 1);  // doubling keeps at least half in use
        // The series reached this width by doubling from narrower ones, yet must match a single
        // pass over all samples at the final width. Merging buckets may therefore lose no extreme.
        EXPECT_EQ(series.points(), bruteForce(samples, series.bucketWidth()));
        EXPECT_EQ(series.count(), samples.size());
        const auto [lo, hi] = std::minmax_element(samples.begin(), samples.end(),
                                                  [](const Point& a, const Point& b) { return a.v < b.v; });
        EXPECT_EQ(series.lowest(), lo->v);
        EXPECT_EQ(series.highest(), hi->v);
        EXPECT_EQ(series.last(), samples.back());
    }
}

TEST(DecimatedSeries, AnHourOfResultsStaysSmallAndKeepsASingleSpike) {
    DecimatedSeries series(1024);
    constexpr Cycles kPeriod = 10240;
    constexpr uint64_t kResults = 3'600'000;  // one a millisecond for an hour
    // The spike of 5.0 stands above a sine that never exceeds 1, so it is the highest of its
    // bucket and has to survive each later merge.
    for (uint64_t k = 0; k < kResults; ++k) series.add(k * kPeriod, k == 1'234'567 ? 5.0 : std::sin(k * 1e-4));
    const auto points = series.points();
    // Four points a bucket at most, so 4096 for 3.6 million samples.
    EXPECT_LE(points.size(), 4u * 1024);
    EXPECT_EQ(points.front(), (Point{0, 0.0}));
    EXPECT_EQ(points.back().t, (kResults - 1) * kPeriod);
    EXPECT_NE(std::find(points.begin(), points.end(), Point{1'234'567 * kPeriod, 5.0}), points.end());
    // Equal neighbouring times are allowed; going backwards is not.
    for (size_t i = 1; i < points.size(); ++i) ASSERT_GE(points[i].t, points[i - 1].t);
}

TEST(DecimatedSeries, DropsWhatCannotBeDrawnAndHoldsTimeForward) {
    DecimatedSeries series(8);
    series.add(10, 1.0);
    series.add(11, std::numeric_limits<double>::quiet_NaN());
    series.add(12, std::numeric_limits<double>::infinity());
    series.add(5, 2.0);  // earlier than the last: counts as at 10
    // NaN and infinity are not even counted. The late sample is, with its time raised from 5 to 10
    // so that the points stay in order.
    EXPECT_EQ(series.count(), 2u);
    EXPECT_EQ(series.points(), (std::vector<Point>{{10, 1.0}, {10, 2.0}}));
    EXPECT_THROW(DecimatedSeries(3), std::invalid_argument);
}

}  // namespace
}  // namespace vostrel::trace::test
