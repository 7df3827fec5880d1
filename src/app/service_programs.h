#pragma once
// The user's own services and where they are declared: the [Services] section of Kestrel.ini
// (NAME=PROGRAM [ARG...]), the executable files of the services folder (each a service named after
// the file) and --service NAME=PROGRAM on the command line. An entry of a later source replaces
// one of the same name from an earlier: the folder, then the INI file, then the command line.
// Entries that cannot be used (a name that is no service name or is a built-in one, no program)
// are left out, each with a line for the start-up warning.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "config/ini_file.h"
#include "services/program_relay.h"

namespace kestrel {

// The names of the built-in services (the server's routing table), which no program may take.
[[nodiscard]] const std::vector<std::string>& BuiltInServiceNames();

// The services folder: $XDG_CONFIG_HOME/kestrel/services; empty when there is no such folder.
[[nodiscard]] std::string ServicesFolder();

// The name as the dispatcher matches it (upper case), when text is 1-8 letters or digits.
[[nodiscard]] std::optional<std::string> ServiceProgramName(std::string_view text);

// The words of a program line, separated by blanks or tabs; a word in double quotes keeps its
// blanks (the quotes go). No other character is special: nothing is expanded.
[[nodiscard]] Result<std::vector<std::string>> ProgramWords(std::string_view line);

class ServicePrograms {
  public:
    // One entry: name and program line, from origin (for the warning: "Kestrel.ini").
    void add(std::string_view name, std::string_view line, const std::string& origin);
    // "NAME=PROGRAM [ARG...]" (the form of --service).
    void addAssignment(std::string_view text, const std::string& origin);
    // The executable files of folder, in the order of their names; files whose names begin with
    // '.' and files that are not executable are passed over. A missing folder adds nothing.
    void addFolder(const std::string& folder);
    // The [Services] section of the INI file.
    void addSection(clsIniFile& ini);

    const std::vector<ServiceProgram>& programs() const { return programs_; }
    // One line for each entry left out, saying where it came from and why.
    const std::vector<std::string>& problems() const { return problems_; }

  private:
    void addProgram(std::string_view name, std::vector<std::string> argv,
                    const std::string& origin);

    std::vector<ServiceProgram> programs_;
    std::vector<std::string> problems_;
};

}  // namespace kestrel
