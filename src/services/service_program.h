#pragma once
// One service of the user's own: its name and the program that answers it.
#include <string>
#include <vector>

namespace kestrel {

struct ServiceProgram {
    std::string name;               // upper case: 1-8 letters or digits
    std::vector<std::string> argv;  // the program (a path, or a name looked up in PATH) and its
                                    // arguments
};

}  // namespace kestrel
