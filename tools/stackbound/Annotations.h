// Annotations.h - what the machine code cannot tell the stack analysis,
// written down beside the application that knows it:
//
//   # a comment
//   calls FUNCTION TARGET...   every indirect call or jump in FUNCTION that
//                              the code does not resolve goes to one of these
//   recursion FUNCTION DEPTH   FUNCTION is at most DEPTH times on any chain
//
// Names are the symbol table's (mangled C++ names as they are).
#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace vostrel::stack {

class AnnotationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Annotations {
    std::map<std::string, std::vector<std::string>> calls;
    std::map<std::string, unsigned> recursion;
    // Where each function was named, for messages: "FILE:LINE".
    std::map<std::string, std::string> origin;

    // Adds a file's lines; throws AnnotationError naming the file and line.
    void addFile(const std::string& path);
    void addText(const std::string& text, const std::string& name);
};

}  // namespace vostrel::stack
