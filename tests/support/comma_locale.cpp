#include "support/comma_locale.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "config/test_helpers.h"

namespace kestrel::test {

namespace {

// Only the numbers matter; localedef fills the other categories from its defaults.
constexpr const char* kSource =
    "comment_char %\n"
    "escape_char /\n"
    "LC_NUMERIC\n"
    "decimal_point \",\"\n"
    "thousands_sep \".\"\n"
    "grouping 3\n"
    "END LC_NUMERIC\n";

// Seven-bit ASCII, so that localedef needs no character map of the machine.
std::string AsciiCharmap() {
    std::string map =
        "<code_set_name> KESTREL-ASCII\n<escape_char> /\n<mb_cur_min> 1\n"
        "<mb_cur_max> 1\nCHARMAP\n";
    char line[32];
    for (int c = 0; c < 128; ++c) {
        std::snprintf(line, sizeof line, "<U%04X> /x%02x\n", c, c);
        map += line;
    }
    return map + "END CHARMAP\n";
}

// Runs the command quietly; its exit status does not matter (localedef reports the categories it
// filled itself with status 1).
void RunQuietly(std::vector<std::string> argv) {
    const pid_t pid = ::fork();
    if (pid < 0) return;
    if (pid == 0) {
        const int devnull = ::open("/dev/null", O_RDWR);
        ::dup2(devnull, 0);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
}

}  // namespace

CommaLocale::CommaLocale() {
    WriteFile(dir_.file("comma.src"), kSource);
    WriteFile(dir_.file("ascii.cm"), AsciiCharmap());
    RunQuietly({"localedef", "-c", "-f", dir_.file("ascii.cm"), "-i", dir_.file("comma.src"),
                dir_.file(kName)});
    ok_ = std::filesystem::exists(dir_.file(std::string(kName) + "/LC_NUMERIC"));
}

// setlocale rather than newlocale, which in glibc leaks the folder list it builds from LOCPATH.
ScopedProcessLocale::ScopedProcessLocale(const CommaLocale& locale) {
    if (!locale.ok()) return;
    const char* current = std::setlocale(LC_ALL, nullptr);
    previous_ = current ? current : "C";
    ScopedEnv path("LOCPATH", locale.path());  // read by setlocale only while it loads
    ok_ = std::setlocale(LC_ALL, CommaLocale::kName) != nullptr;
}

ScopedProcessLocale::~ScopedProcessLocale() {
    if (ok_) std::setlocale(LC_ALL, previous_.c_str());
}

}  // namespace kestrel::test
