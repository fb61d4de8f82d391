// WebAssets.h - the files of the board's page, built into the program: the
// page, its script and style, and the terminal and plot libraries. A
// request is answered only by an exact match of its path in this table.
#pragma once

#include <span>
#include <string_view>

namespace vostrel::web {

struct Asset {
    const char* path;  // "/", "/board.js"
    const char* contentType;
    std::string_view content;
};

std::span<const Asset> assets();

// The asset at exactly `path`, else none.
const Asset* findAsset(std::string_view path);

}  // namespace vostrel::web
