// kestrel-demo: what `kestrel --demo` runs. In the window where there is a display and the
// window is installed, headless otherwise or with --headless.
#include <cstdio>
#include <string>

#include "app/demo/demo.h"
#include "app/programs.h"

int main(int argc, char** argv) {
    bool headless = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--headless") {
            headless = true;
        } else if (arg != "--demo") {
            std::fprintf(stderr,
                         "kestrel-demo: unknown option '%s'\nUsage: kestrel --demo [--headless]\n",
                         argv[i]);
            return 64;
        }
    }
    const bool window =
        !headless && kestrel::WindowAvailable() && kestrel::SiblingProgram(kestrel::kGuiProgram);
    return kestrel::RunDemo(window, stdout, stderr);
}
