/*
 * Maps a series' points to pixels and the pixels to SVG path data. toPixels thins the points
 * column by column, and its result feeds linePath, stepPath and verticalTravel, so the travel is
 * measured on the thinned curve.
 */
#include "PlotPanel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vostrel::trace {

std::string pixelText(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

std::vector<Pixel> toPixels(const std::vector<DecimatedSeries::Point>& points, const PlotPanel& p) {
    std::vector<Pixel> out;
    // Points have to be in time order: a column's group ends at the first point that falls in
    // another column.
    auto column = [&](size_t k) { return std::floor(p.x(static_cast<double>(points[k].t))); };
    size_t i = 0;
    while (i < points.size()) {
        const double here = column(i);
        size_t j = i, low = i, high = i;
        for (; j < points.size() && column(j) == here; ++j) {
            if (points[j].v < points[low].v) low = j;
            if (points[j].v > points[high].v) high = j;
        }
        // The indices are in ascending order, so the extremes keep the order they occurred in and
        // equal picks sit side by side; a column holding a single point emits it once.
        const size_t pick[4] = {i, std::min(low, high), std::max(low, high), j - 1};
        for (size_t k = 0; k < 4; ++k) {
            if (k > 0 && pick[k] == pick[k - 1]) continue;
            const auto& q = points[pick[k]];
            out.push_back({p.x(static_cast<double>(q.t)), p.y(q.v)});
        }
        i = j;
    }
    return out;
}

std::string linePath(const std::vector<Pixel>& px) {
    std::string d;
    for (size_t i = 0; i < px.size(); ++i) d += (i == 0 ? "M" : " L") + pixelText(px[i].x) + " " + pixelText(px[i].y);
    return d;
}

std::string stepPath(const std::vector<Pixel>& px, double rightEdge) {
    std::string d;
    for (size_t i = 0; i < px.size(); ++i) {
        if (i == 0)
            d += "M" + pixelText(px[i].x) + " " + pixelText(px[i].y);
        else
            d += " H" + pixelText(px[i].x) + " V" + pixelText(px[i].y);
    }
    if (!px.empty() && rightEdge > px.back().x) d += " H" + pixelText(rightEdge);
    return d;
}

double verticalTravel(const std::vector<Pixel>& px) {
    double travel = 0;
    for (size_t i = 1; i < px.size(); ++i) travel += std::fabs(px[i].y - px[i - 1].y);
    return travel;
}

}  // namespace vostrel::trace
