// The plot: a well-formed SVG (read with libxml2) whose curves sit inside
// their panels, rise with the input, step with the gain field, and stay
// small for an hour-long run.
#include <gtest/gtest.h>

#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <sstream>

#include "Dac.h"
#include "Scenario.h"
#include "SvgPlot.h"

namespace vostrel::trace::test {
namespace {

// An SVG read back: the document, and XPath over it with "s:" for SVG.
class SvgDoc {
public:
    // Parser messages are turned off, so malformed text shows only as a null document, which
    // wellFormed reports. XML_PARSE_NONET keeps the parser from fetching anything over the
    // network.
    explicit SvgDoc(const std::string& text)
        : doc_(xmlReadMemory(text.data(), static_cast<int>(text.size()), "plot.svg", nullptr,
                             XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
               xmlFreeDoc) {}

    bool wellFormed() const { return doc_ != nullptr; }

    // The nodes belong to the document, not to the query result freed here, so they stay valid for
    // as long as this SvgDoc lives. No match gives an empty vector.
    std::vector<xmlNodePtr> all(const char* xpath) const {
        std::vector<xmlNodePtr> nodes;
        std::unique_ptr<xmlXPathContext, decltype(&xmlXPathFreeContext)> ctx(xmlXPathNewContext(doc_.get()),
                                                                             xmlXPathFreeContext);
        // XPath has no default namespace, so a bare "//path" would find nothing in an SVG; the
        // prefix has to be registered for each new context.
        xmlXPathRegisterNs(ctx.get(), BAD_CAST "s", BAD_CAST "http://www.w3.org/2000/svg");
        std::unique_ptr<xmlXPathObject, decltype(&xmlXPathFreeObject)> found(
            xmlXPathEvalExpression(BAD_CAST xpath, ctx.get()), xmlXPathFreeObject);
        if (found && found->nodesetval)
            for (int i = 0; i < found->nodesetval->nodeNr; ++i) nodes.push_back(found->nodesetval->nodeTab[i]);
        return nodes;
    }

    static std::string attr(xmlNodePtr node, const char* name) {
        // libxml2 returns an allocated copy that the caller must free, or null if the attribute is
        // absent. Absent and empty attributes both come back as "".
        xmlChar* v = xmlGetProp(node, BAD_CAST name);
        std::string s = v ? reinterpret_cast<const char*>(v) : "";
        xmlFree(v);
        return s;
    }
    static std::string text(xmlNodePtr node) {
        xmlChar* v = xmlNodeGetContent(node);
        std::string s = v ? reinterpret_cast<const char*>(v) : "";
        xmlFree(v);
        return s;
    }

private:
    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc_;
};

struct Xy {
    double x, y;
};

// The vertices of a path made of M, L, H and V commands.
std::vector<Xy> vertices(const std::string& d) {
    std::vector<Xy> out;
    std::istringstream in(d);
    char command;
    // The pen position is kept between commands because H and V give only one coordinate: "M0
    // 5H10V2" yields (0,5), (10,5) and (10,2).
    Xy at{0, 0};
    // A command letter is expected before each point. A bare number after the first point would be
    // read as a command and end in the default case.
    while (in >> command) {
        switch (command) {
        case 'M': case 'L': in >> at.x >> at.y; break;
        case 'H': in >> at.x; break;
        case 'V': in >> at.y; break;
        // Closing the path adds no vertex, so the push below is skipped.
        case 'Z': continue;
        default: ADD_FAILURE() << "unexpected path command " << command; return out;
        }
        out.push_back(at);
    }
    return out;
}

std::string scenarioPlot(unsigned results = 400) {
    SvgPlot plot({&board::Dac::levelFor});
    Scenario s;
    s.results = results;
    // The scenario holds only a pointer, so the plot must live until runScenario returns. The end
    // time comes from the run and is known only then, which is why write follows.
    s.sinks = {&plot};
    const Cycles end = runScenario(s);
    std::ostringstream out;
    plot.write(out, end);
    return out.str();
}

std::string pathOf(const SvgDoc& svg, const char* cls) {
    const auto nodes = svg.all((std::string("//s:path[@class='") + cls + "']").c_str());
    // Exactly one match is required: a curve drawn twice gives "" just like a missing one, and the
    // tests then fail on the empty path.
    return nodes.size() == 1 ? SvgDoc::attr(nodes[0], "d") : "";
}

TEST(SvgPlot, IsAWellFormedSvgWithTitleLegendAndEveryCurve) {
    const std::string text = scenarioPlot();
    const SvgDoc svg(text);
    ASSERT_TRUE(svg.wellFormed()) << text.substr(0, 2000);
    const auto root = svg.all("/s:svg");
    ASSERT_EQ(root.size(), 1u);
    EXPECT_EQ(SvgDoc::attr(root[0], "width"), "1100");
    EXPECT_EQ(SvgDoc::attr(root[0], "height"), "680");
    EXPECT_EQ(SvgDoc::text(svg.all("/s:svg/s:title")[0]), "ADC0 input, normalised reading and DAC output");
    std::string words;
    // The separator keeps a label from being matched across the ends of two neighbouring text
    // elements.
    for (xmlNodePtr t : svg.all("//s:text")) words += SvgDoc::text(t) + "|";
    for (const char* label : {"ADC0 input", "normalised reading", "DAC output", "gain field", "time (ms)", "400 ADC0 results"})
        EXPECT_NE(words.find(label), std::string::npos) << label << " in " << words;
    for (const char* cls : {"input", "reading", "dac", "gain", "gain-fill"}) EXPECT_FALSE(pathOf(svg, cls).empty()) << cls;
    // Nothing that would need a network or a script to show.
    EXPECT_EQ(text.find("<script"), std::string::npos);
    EXPECT_EQ(text.find("href"), std::string::npos);
}

TEST(SvgPlot, CurvesStayInTheirPanelsAndRiseWithTheInput) {
    const SvgDoc svg(scenarioPlot());
    ASSERT_TRUE(svg.wellFormed());
    const auto panels = svg.all("/s:svg/s:rect[@stroke]");  // volts, then gain
    ASSERT_EQ(panels.size(), 2u);
    auto box = [&](size_t i) {
        const double x = std::stod(SvgDoc::attr(panels[i], "x")), y = std::stod(SvgDoc::attr(panels[i], "y"));
        // The order is left, top, right, bottom. Screen y grows downwards, so index 3 is the lower
        // edge.
        return std::array<double, 4>{x, y, x + std::stod(SvgDoc::attr(panels[i], "width")),
                                     y + std::stod(SvgDoc::attr(panels[i], "height"))};
    };
    const auto volts = box(0), gain = box(1);
    EXPECT_LT(volts[3], gain[1]);  // stacked, volts on top

    for (const char* cls : {"input", "reading", "dac"}) {
        SCOPED_TRACE(cls);
        const auto v = vertices(pathOf(svg, cls));
        // The size is asserted first, as front and back below would be undefined on an empty
        // vector.
        ASSERT_GT(v.size(), 50u);
        for (const Xy& p : v) {
            ASSERT_GE(p.x, volts[0] - 0.05);
            ASSERT_LE(p.x, volts[2] + 0.05);
            ASSERT_GE(p.y, volts[1]);
            ASSERT_LE(p.y, volts[3]);
        }
        // Equal x values are allowed, since a step is drawn as a vertical line.
        for (size_t i = 1; i < v.size(); ++i) ASSERT_GE(v[i].x, v[i - 1].x);
        // The input rises from 0 V to 1 V: screen y falls, by most of the panel.
        EXPECT_GT(v.front().y - v.back().y, 0.7 * (volts[3] - volts[1]));
    }
    // The three volt curves end at the same height: the DAC follows the input.
    const double inputEnd = vertices(pathOf(svg, "input")).back().y;
    EXPECT_NEAR(vertices(pathOf(svg, "dac")).back().y, inputEnd, 1.0);
    EXPECT_NEAR(vertices(pathOf(svg, "reading")).back().y, inputEnd, 1.0);
}

TEST(SvgPlot, TheGainStepsThroughEveryFieldOnItsOwnLevel) {
    const SvgDoc svg(scenarioPlot());
    ASSERT_TRUE(svg.wellFormed());
    const auto v = vertices(pathOf(svg, "gain"));
    std::set<double> levels;
    // The set compares doubles exactly, so vertices of one field count as one level only if the
    // plot writes that height with the same digits each time.
    for (const Xy& p : v) levels.insert(p.y);
    EXPECT_EQ(levels.size(), 7u);  // fields 0 to 6
    // Up to 6 (smallest y) early, back to 0 (largest y) at the end, where it
    // started.
    EXPECT_EQ(v.front().y, *levels.rbegin());
    EXPECT_EQ(v.back().y, *levels.rbegin());
    // min_element returns the first of equal vertices, so this is where the top level is first
    // reached. It is compared with the middle vertex by index, which need not be the middle of the
    // time axis.
    EXPECT_LT(std::min_element(v.begin(), v.end(), [](Xy a, Xy b) { return a.y < b.y; })->x, v[v.size() / 2].x);
    // Evenly spaced levels: one field is one step of height.
    std::vector<double> ys(levels.begin(), levels.end());
    for (size_t i = 2; i < ys.size(); ++i) EXPECT_NEAR(ys[i] - ys[i - 1], ys[1] - ys[0], 0.11);
}

TEST(SvgPlot, AnHourLongRunMakesASmallFile) {
    SvgPlot plot;
    constexpr Cycles kPeriod = 10240;
    // At 10,240 cycles a result, 3,600,000 results make 3600 seconds of board time.
    constexpr uint64_t kResults = 3'600'000;
    for (uint64_t k = 0; k < kResults; ++k) {
        const Cycles t = k * kPeriod;
        // The sine's argument runs to 72 radians, a little over 11 full swings, so both extremes
        // occur many times.
        const double volts = 0.5 + 0.4 * std::sin(k * 2e-5);
        plot.analogInput(t, 0, volts);
        plot.adcResult(t, 0, 0, false);
        plot.dacData(t + 60, static_cast<uint32_t>(static_cast<int32_t>(volts / kReadingVoltsPerCount)));
        // The gain changes 72 times in the run, cycling through fields 0 to 6.
        if (k % 50'000 == 0) plot.gainField(t + 70, static_cast<unsigned>(k / 50'000) % 7);
    }
    std::ostringstream out;
    plot.write(out, kResults * kPeriod);
    const std::string text = out.str();
    // This leaves about one byte for every nine results, so the plot cannot write a vertex for
    // each.
    EXPECT_LT(text.size(), 400'000u);
    const SvgDoc svg(text);
    ASSERT_TRUE(svg.wellFormed());
    std::string words;
    for (xmlNodePtr t : svg.all("//s:text")) words += SvgDoc::text(t) + "|";
    EXPECT_NE(words.find("time (min)"), std::string::npos) << words;
    EXPECT_NE(words.find("3\xE2\x80\x89" "600\xE2\x80\x89" "000 ADC0 results"), std::string::npos) << words;
    // The sine's full swing survives decimation: 0.1 V to 0.9 V on a panel
    // from a little below 0 V to a little above 0.9 V.
    const auto panel = svg.all("/s:svg/s:rect[@stroke]")[0];
    const double height = std::stod(SvgDoc::attr(panel, "height"));
    const auto v = vertices(pathOf(svg, "input"));
    // low and high refer to screen y: low is the top of the curve, at the highest voltage, so the
    // difference below is a positive height.
    const auto [low, high] = std::minmax_element(v.begin(), v.end(), [](Xy a, Xy b) { return a.y < b.y; });
    EXPECT_GT(high->y - low->y, 0.75 * height);
    // The limit follows the picture's default width of 1100, at four vertices per unit of width,
    // and does not grow with the length of the run.
    EXPECT_LE(v.size(), 4u * 1100);
}

TEST(SvgPlot, AnEmptyRunAndAnAwkwardTitleStillGiveAWellFormedPicture) {
    SvgPlot::Options options;
    // The characters <, & and the quotes have to be escaped in the file. The parser undoes the
    // escapes, so the title must read back exactly as given.
    options.title = "run <1> & \"2\"";
    SvgPlot plot(options);
    std::ostringstream out;
    // With an end time of 0 the time axis has no length, and the plot must cope without any data.
    plot.write(out, 0);
    const SvgDoc svg(out.str());
    ASSERT_TRUE(svg.wellFormed()) << out.str();
    EXPECT_EQ(SvgDoc::text(svg.all("/s:svg/s:title")[0]), "run <1> & \"2\"");
    std::string words;
    for (xmlNodePtr t : svg.all("//s:text")) words += SvgDoc::text(t) + "|";
    EXPECT_NE(words.find("no ADC0 results"), std::string::npos) << words;
    EXPECT_TRUE(svg.all("//s:path").empty());
}

// Every character written ends in overflow, which reports failure, so output fails from the start.
class FailingBuffer : public std::streambuf {
protected:
    int_type overflow(int_type) override { return traits_type::eof(); }
};

TEST(SvgPlot, AFailingStreamThrows) {
    SvgPlot plot;
    plot.gainField(0, 1);
    FailingBuffer broken;
    std::ostream out(&broken);
    EXPECT_THROW(plot.write(out, 100), std::runtime_error);
    // A width of 10 is refused by the constructor, before any signal is fed in.
    EXPECT_THROW(SvgPlot({.width = 10}), std::invalid_argument);
}

}  // namespace
}  // namespace vostrel::trace::test
