// PlotPanel.h - a plot panel's mapping from (cycles, value) to pixels, and
// the SVG path data of a decimated series drawn in it.
#pragma once

#include <string>
#include <vector>

#include "DecimatedSeries.h"

namespace vostrel::trace {

struct PlotPanel {
    double left, right, top, bottom;  // pixels
    double lo, hi;                    // the values at the bottom and top edges
    double end;                       // the cycle count at the right edge, > 0
    double x(double cycles) const { return left + cycles / end * (right - left); }
    double y(double v) const { return bottom - (v - lo) / (hi - lo) * (bottom - top); }
};

struct Pixel {
    double x, y;
};

// At most four points per pixel column (first, lowest, highest, last, in
// time order): the same picture as all of them, in a small file.
std::vector<Pixel> toPixels(const std::vector<DecimatedSeries::Point>& points, const PlotPanel& panel);

// "M x y L x y ...": straight lines between the points.
std::string linePath(const std::vector<Pixel>& pixels);
// "M x y H x V y ...": each value held until the next, the last to `rightEdge`.
std::string stepPath(const std::vector<Pixel>& pixels, double rightEdge);

// The vertical distance a pen travels along the points, in pixels: large
// for a series that swings within pixel columns.
double verticalTravel(const std::vector<Pixel>& pixels);

// Coordinates with one decimal, enough at screen resolution.
std::string pixelText(double v);

}  // namespace vostrel::trace
