// PickedRegisters.h - the registers the page's user asks to see, by name,
// in place of those the firmware has touched.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TouchedRegisters.h"

namespace vostrel::web {

// "DACDAT T1VAL", "dacdat,t1val": names of the register map, in any case,
// with spaces or commas between; each once, in the order given. None, with
// `error` saying why, for a name the map does not have or for no name.
std::optional<std::vector<TouchedRegisters::Register>> pickRegisters(std::string_view names, std::string& error);

}  // namespace vostrel::web
