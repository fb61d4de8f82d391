// ElfLayout.h - whether every table and section an image's headers name
// lies within its file. libelf takes a file whose section headers lie past
// its end for one with no sections at all, and reads a section cut short as
// missing: a truncated or damaged image would look like one with no
// functions. It is refused instead, naming the part that is missing.
#pragma once

#include <gelf.h>

#include <cstddef>
#include <string>

#include "ElfCode.h"

namespace vostrel::stack {

// libelf's message for its last error.
std::string libelfSays();

// "PATH: a damaged image: WHAT"
ElfError damagedImage(const std::string& path, const std::string& what);

// Throws ElfError for the first part of the image (the section headers, the
// program headers, the section name table, each section's contents) that is
// not all in the fileSize bytes of the file, or whose headers libelf cannot
// read.
void checkLayout(Elf* elf, const GElf_Ehdr& header, size_t fileSize, const std::string& path);

}  // namespace vostrel::stack
