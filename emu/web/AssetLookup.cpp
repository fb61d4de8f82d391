/*
 * Scans the assets in order for an exact path match.
 */
#include "WebAssets.h"

namespace vostrel::web {

const Asset* findAsset(std::string_view path) {
    for (const Asset& asset : assets())
        if (path == asset.path) return &asset;
    return nullptr;
}

}  // namespace vostrel::web
