/*
 * Collects board signals into four decimated series during a run and draws them as one SVG at the
 * end. The signal callbacks only add points and count ADC0 results; write() changes no state, so
 * it derives ranges, units and ticks afresh from the series on each call. It works in a fixed
 * order: time span and value ranges, then the panels, then pixels, then the drawing style, which
 * depends on the pixels. The text is built in memory by Svg and reaches the caller's stream in one
 * piece.
 */
#include "SvgPlot.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "PlotAxis.h"
#include "PlotPanel.h"

namespace vostrel::trace {
namespace {

constexpr const char* kInputColour = "#1f63b4";
constexpr const char* kReadingColour = "#e8590c";
constexpr const char* kDacColour = "#2f9e44";
constexpr const char* kGainColour = "#7048b6";
constexpr const char* kFont = "DejaVu Sans, Verdana, Arial, sans-serif";

// Up to this many readings each get a dot.
constexpr uint64_t kMostDots = 160;
// A reading line whose pen travels further up and down than this many panel
// heights swings within pixel columns: dashes would break it into confetti.
constexpr double kBusyTravel = 40;

// How the reading is drawn; the legend shows the same.
enum class ReadingStyle { Dots, Dashed, Solid };

// The stroke of each curve, shared by the curve and its legend key.
constexpr const char* kInputStroke = "stroke-width=\"1.8\"";
// Wide and translucent, because the DAC curve lies under the input and the reading, which often
// follow the same path and must stay visible.
constexpr const char* kDacStroke = "stroke-width=\"6\" stroke-opacity=\"0.45\"";
constexpr const char* kDashedStroke = "stroke-width=\"1.6\" stroke-dasharray=\"6 4\"";
constexpr const char* kSolidStroke = "stroke-width=\"1.2\"";
constexpr const char* kGainStroke = "stroke-width=\"2\"";

std::string px(double v) { return pixelText(v); }

// One pass over the input, so the ampersands of the entities it inserts are not escaped again.
// Single quotes pass unchanged, which is fine while attributes are written in double quotes.
std::string escaped(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// "3 600 000", with thin spaces between thousands.
std::string grouped(uint64_t n) {
    const std::string digits = std::to_string(n);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // For 3600000 the digits still to come number 6 and 3 at the second and fifth digit, so
        // the spaces go before those. The i > 0 test stops a six-digit number from starting with a
        // space.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += "\xE2\x80\x89";
        out += digits[i];
    }
    return out;
}

// The value range of the volts panel: the data with a margin, and zero when
// it is near enough to be a useful reference.
void fitRange(double lo, double hi, double& outLo, double& outHi) {
    // PlotPanel::y divides by hi - lo, so a flat series is widened first: a steady 1.2 V becomes
    // 1.08 to 1.32. The minimum pad of 0.05 covers a series that is flat at zero, where ten
    // percent would add nothing.
    if (hi - lo < 1e-12) {
        const double pad = std::max(std::fabs(lo) * 0.1, 0.05);
        lo -= pad;
        hi += pad;
    }
    const double span = hi - lo;
    // Data from 0.5 to 2.0 has a span of 1.5, and 0.5 is less than half of it, so the panel is
    // extended down to zero; data from 1.0 to 2.0 is not.
    if (lo > 0 && lo < span * 0.5) lo = 0;
    if (hi < 0 && -hi < span * 0.5) hi = 0;
    const double pad = (hi - lo) * 0.06;
    outLo = lo - pad;
    outHi = hi + pad;
}

// Builds the document in memory. text() and the axis title escape their content, while attributes,
// class names and path data go in exactly as given and must already be well formed.
class Svg {
public:
    std::ostringstream s;

    void text(double x, double y, const std::string& t, const std::string& attributes) {
        s << "<text x=\"" << px(x) << "\" y=\"" << px(y) << "\" " << attributes << ">" << escaped(t) << "</text>\n";
    }
    void line(double x1, double y1, double x2, double y2, const std::string& attributes) {
        s << "<line x1=\"" << px(x1) << "\" y1=\"" << px(y1) << "\" x2=\"" << px(x2) << "\" y2=\"" << px(y2) << "\" "
          << attributes << "/>\n";
    }
    void path(const char* cls, const std::string& d, const std::string& attributes) {
        s << "<path class=\"" << cls << "\" d=\"" << d << "\" " << attributes << "/>\n";
    }

    // The panel's box, its clip region, horizontal grid lines with labels
    // and the rotated axis title.
    void frame(const PlotPanel& p, const AxisTicks& ticks, double unitScale, const std::string& title,
               const char* clipId) {
        s << "<rect x=\"" << px(p.left) << "\" y=\"" << px(p.top) << "\" width=\"" << px(p.right - p.left)
          << "\" height=\"" << px(p.bottom - p.top) << "\" fill=\"#ffffff\" stroke=\"#b8b8b8\"/>\n";
        // The clip region reaches 3 pixels beyond the box above and below, so a stroke running
        // along an edge keeps its full width.
        s << "<clipPath id=\"" << clipId << "\"><rect x=\"" << px(p.left) << "\" y=\"" << px(p.top - 3)
          << "\" width=\"" << px(p.right - p.left) << "\" height=\"" << px(p.bottom - p.top + 6)
          << "\"/></clipPath>\n";
        for (double v : ticks.values) {
            // Ticks are in the printed unit and the panel maps base units: with a scale of 1000,
            // the 500 mV tick is placed at 0.5 V.
            const double y = p.y(v / unitScale);
            const bool zero = std::fabs(v) < ticks.step * 1e-6;
            line(p.left, y, p.right, y, zero ? "stroke=\"#9a9a9a\"" : "stroke=\"#ececec\"");
            text(p.left - 8, y + 4, tickLabel(v, ticks.decimals), "text-anchor=\"end\" class=\"tick\"");
        }
        s << "<text transform=\"translate(" << px(p.left - 62) << " " << px((p.top + p.bottom) / 2)
          << ") rotate(-90)\" text-anchor=\"middle\" class=\"axis\">" << escaped(title) << "</text>\n";
    }
};

}  // namespace

SvgPlot::SvgPlot(Options options) : options_(std::move(options)) {
    // dacData() calls the transfer without testing it, so an options object with an empty one gets
    // the linear default here.
    if (!options_.dacVolts) options_.dacVolts = linearDac();
    if (options_.width < 400 || options_.height < 300)
        throw std::invalid_argument("SvgPlot needs at least 400 x 300 pixels");
}

void SvgPlot::analogInput(Cycles t, unsigned adc, double volts) {
    if (adc == 0) input_.add(t, volts);
}

// The count alone is needed: it opens the reading series in dacData() and appears in the subtitle,
// so code and overrange go unused.
void SvgPlot::adcResult(Cycles, unsigned adc, int32_t, bool) {
    if (adc == 0) ++adc0Results_;
}

void SvgPlot::gainField(Cycles t, unsigned field) { gain_.add(t, field); }

void SvgPlot::dacData(Cycles t, uint32_t dacdat) {
    dac_.add(t, options_.dacVolts(dacdat));
    // The same word feeds two series through different conversions: the output level above, and
    // here the input voltage that the firmware's number stands for.
    if (adc0Results_ > 0) reading_.add(t, readingVolts(dacdat, options_.readingVoltsPerCount));
}

void SvgPlot::write(std::ostream& out, Cycles end) const {
    // Layout: title and legend, the volts panel, the gain panel, time axis.
    const double w = options_.width, h = options_.height;
    // Laid out from the bottom up; the volts panel takes what is left. At the default height of
    // 680 the gain panel spans 487.6 to 610 and the volts panel 104 to 457.6. At the minimum of
    // 300 the volts panel still has a positive height, 104 to 110, so lowering that limit or
    // enlarging the gain panel needs a new layout.
    const double left = 92, right = w - 28;
    const double gainBottom = h - 70;
    const double gainTop = gainBottom - std::max(90.0, h * 0.18);
    const double voltsTop = 104, voltsBottom = gainTop - 30;

    // A series may hold a point later than `end`; the axis then stretches to include it. The
    // minimum of one cycle below keeps PlotPanel::x from dividing by zero for a run of no length.
    Cycles last = end;
    for (const DecimatedSeries* s : {&input_, &reading_, &dac_, &gain_})
        if (!s->empty()) last = std::max(last, s->last().t);
    const double endCycles = std::max<double>(1, static_cast<double>(last));
    const double endSeconds = endCycles / board::kCoreClockHz;

    bool anyVolts = false;
    // These values stand when all three series are empty, so the panel still gets a usable scale
    // behind the notice drawn later.
    double vlo = 0, vhi = 1;
    for (const DecimatedSeries* s : {&input_, &reading_, &dac_}) {
        if (s->empty()) continue;
        vlo = anyVolts ? std::min(vlo, s->lowest()) : s->lowest();
        vhi = anyVolts ? std::max(vhi, s->highest()) : s->highest();
        anyVolts = true;
    }
    PlotPanel volts{left, right, voltsTop, voltsBottom, 0, 1, endCycles};
    fitRange(vlo, vhi, volts.lo, volts.hi);
    const AxisUnit vu = voltUnit(std::max(std::fabs(volts.lo), std::fabs(volts.hi)));
    // Ticks are chosen after scaling, so they are round in the unit shown and not merely in volts.
    const AxisTicks vticks = niceTicks(volts.lo * vu.scale, volts.hi * vu.scale, 8);

    // Whole fields, at least 0 to 6 (auto-ranging's span).
    const double gainHigh = std::max(6.0, gain_.empty() ? 0.0 : gain_.highest());
    // The extra 0.6 at both ends keeps the strokes for field 0 and the highest field clear of the
    // panel's edges.
    PlotPanel gain{left, right, gainTop, gainBottom, -0.6, gainHigh + 0.6, endCycles};
    AxisTicks gticks;
    gticks.step = gainHigh > 8 ? 2 : 1;
    // NOLINTNEXTLINE(cert-flp30-c,clang-analyzer-security.FloatLoopCounter): whole steps, exact in a double
    for (double g = 0; g <= gainHigh; g += gticks.step) gticks.values.push_back(g);

    const AxisUnit tu = timeUnit(endSeconds);
    const AxisTicks tticks = niceTicks(0, endSeconds * tu.scale, 10);

    const std::vector<Pixel> inputPx = toPixels(input_.points(), volts);
    const std::vector<Pixel> readingPx = toPixels(reading_.points(), volts);
    const std::vector<Pixel> dacPx = toPixels(dac_.points(), volts);
    const std::vector<Pixel> gainPx = toPixels(gain_.points(), gain);
    // Few readings get dots whatever their shape. Beyond that the travel decides: in a volts panel
    // 353.6 pixels high the limit is 40 * 353.6 = 14144 pixels, and a longer path is drawn solid.
    const ReadingStyle style = reading_.count() <= kMostDots ? ReadingStyle::Dots
                               : verticalTravel(readingPx) > kBusyTravel * (volts.bottom - volts.top)
                                   ? ReadingStyle::Solid
                                   : ReadingStyle::Dashed;

    Svg svg;
    svg.s << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
          << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << options_.width << "\" height=\""
          << options_.height << "\" viewBox=\"0 0 " << options_.width << " " << options_.height << "\" font-family=\""
          << kFont << "\">\n"
          << "<title>" << escaped(options_.title) << "</title>\n"
          << "<style>.tick{font-size:12px;fill:#444}.axis{font-size:13px;fill:#222}"
             ".legend{font-size:13px;fill:#222}</style>\n"
          << "<rect width=\"100%\" height=\"100%\" fill=\"#fafafa\"/>\n";

    svg.text(left, 34, options_.title, "font-size=\"20\" font-weight=\"bold\" fill=\"#111\"");
    // At least one decimal even where the ticks need none: a run of 12.5 s has ticks every 2 s,
    // but the subtitle still says 12.5.
    std::string subtitle = tickLabel(endSeconds * tu.scale, std::max(tticks.decimals, 1)) + " " + tu.name +
                           " of virtual time \xC2\xB7 " + grouped(adc0Results_) + " ADC0 results";
    if (!gain_.empty())
        subtitle += " \xC2\xB7 gain field " + tickLabel(gain_.lowest(), 0) + "\xE2\x80\x93" + tickLabel(gain_.highest(), 0);
    svg.text(left, 56, subtitle, "font-size=\"13\" fill=\"#555\"");

    // The legend, each key drawn as its curve is.
    struct Key {
        const char* colour;
        const char* label;
        const char* stroke;
        bool dot;
    };
    // In the dotted style the reading's key line gets zero width, so only the circle drawn in the
    // loop below shows.
    const Key keys[] = {
        {kInputColour, "ADC0 input", kInputStroke, false},
        {kReadingColour, "normalised reading (DACDAT)",
         style == ReadingStyle::Dots ? "stroke-width=\"0\"" : style == ReadingStyle::Dashed ? kDashedStroke : kSolidStroke,
         style == ReadingStyle::Dots},
        {kDacColour, "DAC output", kDacStroke, false},
        {kGainColour, "gain field (ADC0CON[3:0])", kGainStroke, false},
    };
    double kx = left;
    for (const Key& k : keys) {
        svg.line(kx, 84, kx + 26, 84, std::string("stroke=\"") + k.colour + "\" " + k.stroke);
        if (k.dot) svg.s << "<circle cx=\"" << px(kx + 13) << "\" cy=\"84\" r=\"3.5\" fill=\"" << k.colour << "\"/>\n";
        svg.text(kx + 32, 88.5, k.label, "class=\"legend\"");
        // Nothing here can measure text, so a label is taken as 7.4 pixels per character: "ADC0
        // input" has 10, which moves kx on by 32 + 74 + 26 = 132. The count is in bytes, so a
        // label with non-ASCII characters would get too much room.
        kx += 32 + 7.4 * static_cast<double>(std::string(k.label).size()) + 26;
    }

    svg.frame(volts, vticks, vu.scale, std::string("voltage (") + vu.name + ")", "voltsClip");
    svg.frame(gain, gticks, 1.0, "gain field", "gainClip");

    // Time grid and labels, shared by both panels.
    for (double u : tticks.values) {
        // Back from the printed unit to seconds and then to cycles, which is what the panel's x()
        // takes: a 500 ms tick is 0.5 s times the core clock.
        const double x = volts.x(u / tu.scale * board::kCoreClockHz);
        for (const PlotPanel* p : {&volts, &gain}) svg.line(x, p->top, x, p->bottom, "stroke=\"#ececec\"");
        svg.line(x, gainBottom, x, gainBottom + 5, "stroke=\"#888\"");
        svg.text(x, gainBottom + 20, tickLabel(u, tticks.decimals), "text-anchor=\"middle\" class=\"tick\"");
    }
    svg.text((left + right) / 2, gainBottom + 46, std::string("time (") + tu.name + ")",
             "text-anchor=\"middle\" class=\"axis\"");

    // The curves, over the grid. A busy reading goes under the input so
    // that the input stays readable; otherwise over it, dashed or dotted.
    if (!anyVolts)
        svg.text((left + right) / 2, (volts.top + volts.bottom) / 2, "no ADC0 results or DAC values in this run",
                 "text-anchor=\"middle\" font-size=\"15\" fill=\"#888\"");
    // SVG fills paths by default, hence fill="none" for the whole group; the dots set a fill of
    // their own. Later elements cover earlier ones, so the order of the statements below is the
    // stacking order.
    svg.s << "<g clip-path=\"url(#voltsClip)\" fill=\"none\" stroke-linejoin=\"round\">\n";
    const std::string readingColour = std::string("stroke=\"") + kReadingColour + "\" ";
    if (!dacPx.empty()) svg.path("dac", stepPath(dacPx, volts.right), std::string("stroke=\"") + kDacColour + "\" " + kDacStroke);
    if (style == ReadingStyle::Solid) svg.path("reading", linePath(readingPx), readingColour + kSolidStroke);
    if (!inputPx.empty()) svg.path("input", linePath(inputPx), std::string("stroke=\"") + kInputColour + "\" " + kInputStroke);
    if (style == ReadingStyle::Dashed) svg.path("reading", linePath(readingPx), readingColour + kDashedStroke);
    if (style == ReadingStyle::Dots)
        for (const Pixel& p : readingPx)
            svg.s << "<circle class=\"reading\" cx=\"" << px(p.x) << "\" cy=\"" << px(p.y) << "\" r=\"3\" fill=\""
                  << kReadingColour << "\"/>\n";
    svg.s << "</g>\n";

    svg.s << "<g clip-path=\"url(#gainClip)\">\n";
    if (!gainPx.empty()) {
        // The filled area reuses the step path, which already ends at the right edge, then drops
        // to field 0, runs back to the first point's x and closes. It is drawn before the outline
        // so that the line stays crisp.
        const std::string d = stepPath(gainPx, gain.right);
        svg.path("gain-fill", d + " V" + px(gain.y(0)) + " H" + px(gainPx.front().x) + " Z",
                 std::string("fill=\"") + kGainColour + "\" fill-opacity=\"0.14\" stroke=\"none\"");
        svg.path("gain", d, std::string("fill=\"none\" stroke=\"") + kGainColour + "\" " + kGainStroke);
    }
    svg.s << "</g>\n</svg>\n";

    // The flush makes the stream hand its bytes on now, so that a failure held back by buffering
    // shows in good() before this returns.
    out << svg.s.str();
    out.flush();
    if (!out.good()) throw std::runtime_error("writing the plot failed");
}

}  // namespace vostrel::trace
