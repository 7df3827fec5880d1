#include "serial/consoles.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

namespace kestrel {

namespace {

struct Console {
    std::string name;
    unsigned major = 0, minor = 0;
    bool hasNumber = false;
};

// Lines like "ttyS0                -W- (EC p a)    4:64": the name first, the device number last.
std::vector<Console> ReadConsoles(const std::string& file) {
    std::vector<Console> out;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        Console c;
        if (!(words >> c.name)) continue;
        std::string word, last;
        while (words >> word) last = word;
        unsigned maj = 0, min = 0;
        char colon = 0, rest = 0;
        std::istringstream number(last);
        if (number >> maj >> colon >> min && colon == ':' && !(number >> rest)) {
            c.major = maj;
            c.minor = min;
            c.hasNumber = true;
        }
        out.push_back(std::move(c));
    }
    return out;
}

}  // namespace

bool IsSystemConsole(const std::string& path, const std::string& consolesFile) {
    if (path.empty()) return false;
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path real = fs::weakly_canonical(path, ec);
    if (ec) real = fs::path(path).lexically_normal();
    if (real == "/dev/console") return true;

    struct stat st {};
    const bool isDevice = ::stat(real.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
    for (const Console& c : ReadConsoles(consolesFile)) {
        if (real == fs::path("/dev") / c.name) return true;
        if (isDevice && c.hasNumber && major(st.st_rdev) == c.major && minor(st.st_rdev) == c.minor)
            return true;
    }
    return false;
}

}  // namespace kestrel
