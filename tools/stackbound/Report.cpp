/*
 * Turns a finished Analysis into three texts: a report for people, a JSON document and the error
 * lines for what does not fit. The two texts for people are built raw and pass through
 * printableLines once at the end, so a name added to them needs no escaping of its own. The JSON
 * has its strings escaped one by one through quoted, because escaping the whole would also change
 * the document's own quotes. All of them treat an entry without a bound as one that does not fit.
 */
#include "Report.h"

#include <algorithm>
#include <cstdio>

#include "Printable.h"

namespace vostrel::stack {
namespace {

// A JSON string. UTF-8 stays as it is; control bytes and bytes that are no
// UTF-8 (possible in an image's names or a path) take the board's \xHH
// form, so the file is always valid JSON.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : vostrel::emu::printable(text)) {
        // Runs after printable, so the backslash of its \xHH form is doubled as well: byte 0x01
        // becomes \x01 and then \\x01, which a JSON parser reads back as the text \x01. In the
        // other order \x would stay in the file, and JSON has no such escape.
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string stackName(const EntryBound& e) { return e.stack == "none" ? "no stack" : "the " + e.stack + " stack"; }

}  // namespace

std::string printableLines(const std::string& text) {
    std::string out;
    for (size_t start = 0; start < text.size();) {
        // Without a further newline find gives npos, which min turns into the end of the text.
        // "a\nb" gives "a", its newline, then "b" with none added.
        const size_t end = std::min(text.find('\n', start), text.size());
        out += vostrel::emu::printable(std::string_view(text).substr(start, end - start));
        if (end < text.size()) out += '\n';
        start = end + 1;
    }
    return out;
}

std::string textReport(const Analysis& analysis) {
    std::string out = analysis.image + ": worst-case stack use from the machine code\n";
    for (const auto& e : analysis.entries) {
        out += "  " + e.entry + " (" + e.handler + ") on " + stackName(e) + ": ";
        // Tests that there is a bound, not its value: a bound of 0 bytes is printed like any
        // other.
        if (!e.bound) {
            out += "no bound: " + e.error + "\n";
            continue;
        }
        out += std::to_string(*e.bound) + " of " + std::to_string(e.size) + " bytes" +
               (e.fits() ? "" : ", TOO MUCH") + "\n";
        for (const auto& link : e.chain) {
            char line[64];
            // Ten digits at most and two spaces, so the line is not cut short.
            std::snprintf(line, sizeof line, "%6u  ", link.frame);
            out += "    " + std::string(line) + link.function + "\n";
        }
    }
    return printableLines(out);
}

std::string jsonReport(const Analysis& analysis) {
    std::string out = "{\n  \"image\": " + quoted(analysis.image) + ",\n  \"fits\": ";
    out += analysis.allFit() ? "true" : "false";
    out += ",\n  \"entries\": [";
    bool firstEntry = true;
    for (const auto& e : analysis.entries) {
        out += firstEntry ? "\n" : ",\n";
        firstEntry = false;
        out += "    {\"entry\": " + quoted(e.entry) + ", \"handler\": " + quoted(e.handler) +
               ", \"stack\": " + quoted(e.stack) + ", \"size\": " + std::to_string(e.size) + ",\n";
        // A missing bound is null rather than 0, which would read as an entry that uses no stack.
        out += "     \"bound\": " + (e.bound ? std::to_string(*e.bound) : std::string("null")) +
               ", \"fits\": " + (e.fits() ? "true" : "false") +
               ", \"error\": " + (e.error.empty() ? std::string("null") : quoted(e.error)) + ",\n";
        out += "     \"chain\": [";
        bool firstLink = true;
        for (const auto& link : e.chain) {
            out += firstLink ? "\n" : ",\n";
            firstLink = false;
            out += "       {\"function\": " + quoted(link.function) + ", \"symbol\": " + quoted(link.symbol) +
                   ", \"address\": \"" + hex32(link.address) + "\", \"frame\": " + std::to_string(link.frame) +
                   ", \"aliases\": [";
            for (size_t i = 0; i < link.aliases.size(); ++i) out += (i ? ", " : "") + quoted(link.aliases[i]);
            out += "]}";
        }
        // An empty chain closes on the same line as [], one with links on a line of its own.
        out += e.chain.empty() ? "]}" : "\n     ]}";
    }
    out += "\n  ]\n}\n";
    return out;
}

std::string failures(const Analysis& analysis) {
    std::string out;
    for (const auto& e : analysis.entries) {
        // A bound equal to the size fits, so 512 of 512 bytes gives no line.
        if (e.fits()) continue;
        out += analysis.image + ": " + e.entry + " (" + e.handler + ") on " + stackName(e) + ": ";
        if (!e.bound) out += "no bound: " + e.error + "\n";
        else
            out += "needs up to " + std::to_string(*e.bound) + " bytes, more than its " + std::to_string(e.size) +
                   ": " + chainText(e.chain) + "\n";
    }
    return printableLines(out);
}

}  // namespace vostrel::stack
