#include "Report.h"

#include <cstdio>

namespace vostrel::stack {
namespace {

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u >= 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string stackName(const EntryBound& e) { return e.stack == "none" ? "no stack" : "the " + e.stack + " stack"; }

}  // namespace

std::string textReport(const Analysis& analysis) {
    std::string out = quoted(analysis.image).substr(1);
    out.pop_back();
    out += ": worst-case stack use from the machine code\n";
    for (const auto& e : analysis.entries) {
        out += "  " + e.entry + " (" + e.handler + ") on " + stackName(e) + ": ";
        if (!e.bound) {
            out += "no bound: " + e.error + "\n";
            continue;
        }
        out += std::to_string(*e.bound) + " of " + std::to_string(e.size) + " bytes" +
               (e.fits() ? "" : ", TOO MUCH") + "\n";
        for (const auto& link : e.chain) {
            char line[64];
            std::snprintf(line, sizeof line, "%6u  ", link.frame);
            out += "    " + std::string(line) + link.function + "\n";
        }
    }
    return out;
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
        out += "     \"bound\": " + (e.bound ? std::to_string(*e.bound) : std::string("null")) +
               ", \"fits\": " + (e.fits() ? "true" : "false") +
               ", \"error\": " + (e.error.empty() ? std::string("null") : quoted(e.error)) + ",\n";
        out += "     \"chain\": [";
        bool firstLink = true;
        for (const auto& link : e.chain) {
            out += firstLink ? "\n" : ",\n";
            firstLink = false;
            char address[16];
            std::snprintf(address, sizeof address, "0x%08x", link.address);
            out += "       {\"function\": " + quoted(link.function) + ", \"symbol\": " + quoted(link.symbol) +
                   ", \"address\": \"" + address + "\", \"frame\": " + std::to_string(link.frame) + ", \"aliases\": [";
            for (size_t i = 0; i < link.aliases.size(); ++i) out += (i ? ", " : "") + quoted(link.aliases[i]);
            out += "]}";
        }
        out += e.chain.empty() ? "]}" : "\n     ]}";
    }
    out += "\n  ]\n}\n";
    return out;
}

std::string failures(const Analysis& analysis) {
    std::string out;
    for (const auto& e : analysis.entries) {
        if (e.fits()) continue;
        out += analysis.image + ": " + e.entry + " (" + e.handler + ") on " + stackName(e) + ": ";
        if (!e.bound) out += "no bound: " + e.error + "\n";
        else
            out += "needs up to " + std::to_string(*e.bound) + " bytes, more than its " + std::to_string(e.size) +
                   ": " + chainText(e.chain) + "\n";
    }
    return out;
}

}  // namespace vostrel::stack
