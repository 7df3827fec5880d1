#include "app/service_programs.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "config/ini_text.h"
#include "platform/user_folders.h"

namespace kestrel {

namespace {

constexpr std::size_t kMaxNameLength = 8;

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

}  // namespace

const std::vector<std::string>& BuiltInServiceNames() {
    static const std::vector<std::string> names = {"FTRAN", "FILE",  "BOOT", "EXIT", "SHUTDOWN",
                                                   "PLAN",  "PLANM", "TIME", "GMT",  "TIMEINFO"};
    return names;
}

std::string ServicesFolder() {
    const std::string config = GetSpecialFolder(kCsidlAppData);
    return config.empty() ? std::string() : config + "/kestrel/services";
}

std::optional<std::string> ServiceProgramName(std::string_view text) {
    if (text.empty() || text.size() > kMaxNameLength) return std::nullopt;
    std::string name;
    for (char c : text) {
        if (c >= 'a' && c <= 'z') {
            name += static_cast<char>(c - 'a' + 'A');
        } else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            name += c;
        } else {
            return std::nullopt;
        }
    }
    return name;
}

Result<std::vector<std::string>> ProgramWords(std::string_view line) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && IsBlank(line[i])) ++i;
        if (i == line.size()) break;
        std::string word;
        while (i < line.size() && !IsBlank(line[i])) {
            if (line[i] == '"') {
                const std::size_t close = line.find('"', i + 1);
                if (close == std::string_view::npos)
                    return Error{EINVAL, "a double quote is not closed", "program line"};
                word.append(line.substr(i + 1, close - i - 1));
                i = close + 1;
            } else {
                word += line[i++];
            }
        }
        words.push_back(std::move(word));
    }
    return words;
}

void ServicePrograms::add(std::string_view name, std::string_view line, const std::string& origin) {
    const std::string shown(IniTrim(name));
    Result<std::vector<std::string>> words = ProgramWords(line);
    if (!words) {
        problems_.push_back(origin + ": " + shown + ": " + words.error().description);
        return;
    }
    addProgram(shown, std::move(*words), origin);
}

void ServicePrograms::addAssignment(std::string_view text, const std::string& origin) {
    const std::size_t eq = text.find('=');
    if (eq == std::string_view::npos) {
        problems_.push_back(origin + ": " + std::string(text) + ": not NAME=PROGRAM");
        return;
    }
    add(text.substr(0, eq), text.substr(eq + 1), origin);
}

void ServicePrograms::addProgram(std::string_view shown, std::vector<std::string> argv,
                                 const std::string& origin) {
    const std::optional<std::string> name = ServiceProgramName(shown);
    const std::string where = origin + ": " + std::string(shown) + ": ";
    if (!name) {
        problems_.push_back(where + "a service name has 1 to 8 letters or digits");
        return;
    }
    const auto& builtIn = BuiltInServiceNames();
    if (std::find(builtIn.begin(), builtIn.end(), *name) != builtIn.end()) {
        problems_.push_back(where + "the name of a built-in service");
        return;
    }
    if (argv.empty() || argv[0].empty()) {
        problems_.push_back(where + "no program");
        return;
    }
    auto same = std::find_if(programs_.begin(), programs_.end(),
                             [&](const ServiceProgram& p) { return p.name == *name; });
    if (same != programs_.end()) {
        same->argv = std::move(argv);
    } else {
        programs_.push_back(ServiceProgram{*name, std::move(argv)});
    }
}

void ServicePrograms::addFolder(const std::string& folder) {
    if (folder.empty()) return;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    std::vector<std::string> taken;  // the names this folder gave, upper case
    for (const std::string& file : names) {
        const std::string path = folder + "/" + file;
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (::access(path.c_str(), X_OK) != 0) continue;  // a note or a README beside them
        const std::optional<std::string> name = ServiceProgramName(file);
        if (name && std::find(taken.begin(), taken.end(), *name) != taken.end()) {
            problems_.push_back(folder + ": " + file + ": " + *name + " is another file's already");
            continue;
        }
        if (name) taken.push_back(*name);
        addProgram(file, {path}, folder);
    }
}

void ServicePrograms::addSection(clsIniFile& ini) {
    ini.setSectionName("Services");
    std::array<std::vector<std::string>, 2> table;
    const int16_t n = ini.GetSectEntriesEx(table);
    for (int i = 0; i < n; ++i) {
        const auto k = static_cast<std::size_t>(i);
        add(table[0][k], table[1][k], "Kestrel.ini [Services]");
    }
}

}  // namespace kestrel
