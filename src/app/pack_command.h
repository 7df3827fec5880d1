#pragma once
// The commands that work on the Organiser's files on the PC, without a link:
//   kestrel pack list IMAGE.opk [--json]
//   kestrel pack extract IMAGE.opk [DIR] [--deleted]
//   kestrel pack build -o IMAGE.opk [--size KB] [--kind datapak|rampak] FILE...
//   kestrel convert FILE [-o OUT]   (OUT "-": standard output)
// They never write over an existing file. Exit status: 0 done; 1 a file could not be read or
// written, or the image is damaged (what could be read is still shown); kUsageExit a wrong
// command line.
#include <functional>
#include <string>
#include <vector>

namespace kestrel {

// True when the first argument names one of these commands ("pack", "convert").
[[nodiscard]] bool IsFileCommand(const std::vector<std::string>& args);

struct FileCommandIo {
    std::string out;  // what goes to standard output
    std::string err;  // and to standard error
    // The download folder and DataFileType, from the settings; asked only when needed. Fails
    // with the reason in `why`.
    std::function<bool(std::string& downloadPath, int& dataFileType, std::string& why)> settings;
};

// Runs the command (args as after the program's name) and returns its exit status.
[[nodiscard]] int RunFileCommand(const std::vector<std::string>& args, FileCommandIo& io);

// Runs it with the user's settings, printing to standard output and error.
[[nodiscard]] int RunFileCommandMain(const std::vector<std::string>& args);

// The lines of --help that name these commands.
[[nodiscard]] const char* FileCommandsHelp();

}  // namespace kestrel
