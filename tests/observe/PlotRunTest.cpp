// --plot on the real image: an SVG a browser shows, with ADC0's input, the
// reading and the DAC output over the run on top and the gain field below.
#include <gtest/gtest.h>

#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "BoardProcess.h"

namespace vostrel::observe_test {
namespace {

using namespace vostrel::test;

// XPath over an SVG, with "s:" for the SVG namespace.
class Svg {
public:
    explicit Svg(const std::string& text)
        : doc_(xmlReadMemory(text.data(), static_cast<int>(text.size()), "plot.svg", nullptr,
                             XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
               xmlFreeDoc) {}
    bool wellFormed() const { return doc_ != nullptr; }
    std::vector<std::string> attrs(const char* xpath, const char* attribute) const {
        std::vector<std::string> out;
        std::unique_ptr<xmlXPathContext, decltype(&xmlXPathFreeContext)> ctx(xmlXPathNewContext(doc_.get()),
                                                                             xmlXPathFreeContext);
        xmlXPathRegisterNs(ctx.get(), BAD_CAST "s", BAD_CAST "http://www.w3.org/2000/svg");
        std::unique_ptr<xmlXPathObject, decltype(&xmlXPathFreeObject)> found(
            xmlXPathEvalExpression(BAD_CAST xpath, ctx.get()), xmlXPathFreeObject);
        if (!found || !found->nodesetval) return out;
        for (int i = 0; i < found->nodesetval->nodeNr; ++i) {
            xmlNodePtr node = found->nodesetval->nodeTab[i];
            xmlChar* v = attribute ? xmlGetProp(node, BAD_CAST attribute) : xmlNodeGetContent(node);
            out.emplace_back(v ? reinterpret_cast<const char*>(v) : "");
            xmlFree(v);
        }
        return out;
    }

private:
    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc_;
};

// The y of each vertex of a path of M, L, H and V commands.
std::vector<double> ysOf(const std::string& d) {
    std::vector<double> ys;
    std::istringstream in(d);
    char command;
    double x = 0, y = 0;
    while (in >> command) {
        if (command == 'M' || command == 'L') in >> x >> y;
        else if (command == 'H') in >> x;
        else if (command == 'V') in >> y;
        else continue;
        ys.push_back(y);
    }
    return ys;
}

TEST(PlotOfARun, IsAnSvgWithBothPanelsAndEveryCurve) {
    if (!firmwareBuilt()) GTEST_SKIP() << firmwarePath() << " is not built";
    // ADC0 holds 0.02 V for a second (the gain climbs to 4), then rises.
    const std::string plot = tempPath("plot.svg"), uart = tempPath("uart"), csv = tempPath("adc0.csv");
    std::ofstream(csv) << "0,0.02\n1,0.02\n3.5,0.9\n";
    const Finished run = runBoard({firmwarePath(), "--speed", "max", "--seconds", "4", "--adc0", "csv:" + csv,
                                   "--plot", plot, "--uart", "file:" + uart});
    const std::string text = slurp(plot);
    for (const std::string& file : {plot, uart, csv}) std::remove(file.c_str());
    ASSERT_EQ(run.status, 0) << run.err;
    const Svg svg(text);
    ASSERT_TRUE(svg.wellFormed()) << text.substr(0, 500);
    EXPECT_EQ(svg.attrs("/s:svg/s:rect[@stroke]", "height").size(), 2u) << "the volts and the gain panels";
    std::string words;
    for (const std::string& t : svg.attrs("//s:text", nullptr)) words += t + "|";
    for (const char* label : {"ADC0 input", "normalised reading", "DAC output", "gain field", "time (s)"})
        EXPECT_NE(words.find(label), std::string::npos) << label << " in " << words;
    for (const char* cls : {"input", "dac", "gain"}) {
        SCOPED_TRACE(cls);
        const auto d = svg.attrs((std::string("//s:path[@class='") + cls + "']").c_str(), "d");
        ASSERT_EQ(d.size(), 1u);
        const std::vector<double> ys = ysOf(d[0]);
        ASSERT_GT(ys.size(), 4u);
        // The input and the DAC rise (up the page, to smaller y); the gain
        // field steps down from its climb's top.
        if (std::string(cls) != "gain") {
            EXPECT_LT(ys.back(), ys.front() - 100);
        } else {
            EXPECT_GE(std::set<double>(ys.begin(), ys.end()).size(), 5u);
        }
    }
    // The readings: one dot each, or a line when they are too many.
    EXPECT_FALSE(svg.attrs("//s:circle[@class='reading'] | //s:path[@class='reading']", "class").empty());
}

}  // namespace
}  // namespace vostrel::observe_test
