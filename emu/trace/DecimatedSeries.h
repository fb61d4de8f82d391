// DecimatedSeries.h - a time series kept in a fixed number of buckets, so
// an hour of samples costs the same memory and plot size as a second.
//
// Each bucket keeps its first and last sample and its lowest and highest
// one. Drawn in time order, those four points give the same picture as all
// the samples at one bucket per pixel column: every peak, every step, and
// the right joins between columns. Buckets start one cycle wide and double
// (merging neighbours) whenever a sample lies past the last one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Time.h"

namespace vostrel::trace {

using board::Cycles;

class DecimatedSeries {
public:
    struct Point {
        Cycles t;
        double v;
        bool operator==(const Point&) const = default;
    };

    explicit DecimatedSeries(size_t buckets = 2048);

    // Samples come in time order; one earlier than the last counts as at the
    // last time. NaN and infinities are not drawable and are dropped.
    void add(Cycles t, double v);

    // The kept points in time order, each once.
    std::vector<Point> points() const;

    bool empty() const { return count_ == 0; }
    uint64_t count() const { return count_; }  // samples added and kept
    double lowest() const { return lowest_; }
    double highest() const { return highest_; }
    Point last() const { return last_; }
    Cycles bucketWidth() const { return width_; }

private:
    struct Bucket {
        bool used = false;
        Point first, last, low, high;
        bool lowFirst = true;  // which of low and high came first
    };
    void widen();

    std::vector<Bucket> buckets_;
    Cycles width_ = 1;
    uint64_t count_ = 0;
    double lowest_ = 0, highest_ = 0;
    Point last_{0, 0};
};

}  // namespace vostrel::trace
