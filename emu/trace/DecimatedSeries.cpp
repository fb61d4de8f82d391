/*
 * Sorts samples into buckets of equal width and doubles that width when time runs past the last
 * one, so memory stays fixed. add() updates one bucket and the overall range, and points() reads
 * the buckets back in time order.
 */
#include "DecimatedSeries.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace vostrel::trace {

DecimatedSeries::DecimatedSeries(size_t buckets) : buckets_(buckets) {
    if (buckets < 2 || buckets % 2 != 0) throw std::invalid_argument("DecimatedSeries needs an even number of buckets, at least 2");
}

// Merging in place works because slot i is written only after pair 2i and 2i + 1 is read. An odd
// bucket count would lose the last bucket.
void DecimatedSeries::widen() {
    const size_t n = buckets_.size();
    for (size_t i = 0; i < n / 2; ++i) {
        const Bucket& a = buckets_[2 * i];
        const Bucket& b = buckets_[2 * i + 1];
        Bucket m;
        if (a.used && b.used) {
            const bool lowInB = b.low.v < a.low.v, highInB = b.high.v > a.high.v;
            // If both extremes come from one bucket, its order holds. Otherwise the one from a is
            // earlier: a high in a and a low in b give false.
            const bool lowFirst = lowInB == highInB ? (lowInB ? b.lowFirst : a.lowFirst) : highInB;
            m = {true, a.first, b.last, lowInB ? b.low : a.low, highInB ? b.high : a.high, lowFirst};
        } else {
            m = a.used ? a : b;
        }
        buckets_[i] = m;
    }
    std::fill(buckets_.begin() + static_cast<std::ptrdiff_t>(n / 2), buckets_.end(), Bucket{});
    width_ *= 2;
}

void DecimatedSeries::add(Cycles t, double v) {
    if (!std::isfinite(v)) return;
    if (count_ > 0 && t < last_.t) t = last_.t;
    // Doubling stops before the span would pass 2^64 cycles; the last bucket
    // then takes everything later.
    while (t / width_ >= buckets_.size() && width_ <= UINT64_MAX / (2 * buckets_.size())) widen();
    const size_t i = std::min<size_t>(t / width_, buckets_.size() - 1);
    const Point p{t, v};
    Bucket& b = buckets_[i];
    if (!b.used) {
        b = {true, p, p, p, p, true};
    } else {
        b.last = p;
        // The comparison is strict, so the earliest of equal extremes stays.
        if (v < b.low.v) {
            b.low = p;
            b.lowFirst = false;
        }
        if (v > b.high.v) {
            b.high = p;
            b.lowFirst = true;
        }
    }
    lowest_ = count_ == 0 ? v : std::min(lowest_, v);
    highest_ = count_ == 0 ? v : std::max(highest_, v);
    last_ = p;
    ++count_;
}

std::vector<DecimatedSeries::Point> DecimatedSeries::points() const {
    std::vector<Point> out;
    for (const Bucket& b : buckets_) {
        if (!b.used) continue;
        const Point& early = b.lowFirst ? b.low : b.high;
        const Point& late = b.lowFirst ? b.high : b.low;
        // A bucket with one sample offers the same point four times, and one is kept.
        for (const Point& p : {b.first, early, late, b.last})
            if (out.empty() || !(out.back() == p)) out.push_back(p);
    }
    return out;
}

}  // namespace vostrel::trace
