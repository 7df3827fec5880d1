// Fuzzes the registry file: any content of $XDG_CONFIG_HOME/Kestrel.registry, then a text and a
// number value written under a key, read back and the key deleted. Reading never fails the
// program; a value written reads back as written while the other values stay as they were; a
// deleted key has no values left; no temporary file is left beside the store.
//
// Input: a key path, a value name and a text value, each a length byte and its bytes, then the
// number text (length byte and bytes); the rest is the file.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/registry.h"

using namespace kestrel;
using fuzz::Check;

namespace {

const std::string& ConfigFolder() {
    static const std::string folder = [] {
        std::string f = fuzz::MakeScratchFolder("kestrel-fuzz-registry");
        ::setenv("XDG_CONFIG_HOME", f.c_str(), 1);
        return f;
    }();
    return folder;
}

constexpr const char* kKey = "SOFTWARE\\KestrelWorks\\Kestrel";

bool SameIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// How a number text that was stored reads back: rounded, as a signed 32-bit number.
std::string DwordReadBack(const std::string& value) {
    const auto n = static_cast<long long>(std::round(std::strtod(value.c_str(), nullptr)));
    return std::to_string(
        static_cast<int32_t>(static_cast<uint32_t>(n < 0 ? n + 0x100000000LL : n)));
}

std::string Read(const std::string& key, const std::string& name) {
    const Result<std::optional<std::string>> v = ReadRegValue(kHkeyCurrentUser, key, name);
    return v && *v ? **v : std::string("<none>");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string& folder = ConfigFolder();
    std::size_t pos = 0;
    auto field = [&] {
        const std::size_t want = pos < size ? data[pos++] : 0;
        const std::size_t n = std::min(want, size - pos);
        std::string s(reinterpret_cast<const char*>(data + pos), n);
        pos += n;
        return s;
    };
    std::string key = field();
    const std::string name = field();
    const std::string text = field();
    const std::string number = field();
    if (key.empty()) key = kKey;
    const std::string store = RegistryFilePath();
    Check(store == folder + "/Kestrel.registry", "the store lives in the configuration folder");
    fuzz::WriteFile(store, std::string_view(reinterpret_cast<const char*>(data + pos), size - pos));

    // Reading whatever is there never fails the program.
    const std::string xpos = Read(kKey, "XPos");
    (void)Read(kKey, "YPos");
    (void)Read(key, name);

    // A text value reads back as written; the other values stay.
    const std::string otherName = SameIgnoringCase(name, "XPos") ? "YPos" : "XPos";
    const std::string other = Read(key, otherName);
    Check(WriteRegValue(kHkeyCurrentUser, key, kRegSz, name, text).ok(), "a text value is stored");
    Check(Read(key, name) == text, "a text value reads back as written");
    Check(Read(key, otherName) == other, "writing one value keeps the others");
    if (WriteRegValue(kHkeyCurrentUser, key, kRegDword, name, number).ok()) {
        Check(Read(key, name) == DwordReadBack(number), "a number reads back rounded, as 32 bits");
    }
    Check(fuzz::ListNames(folder) == std::vector<std::string>{"Kestrel.registry"},
          "no temporary file is left beside the store");

    if (DeleteRegKey(key).ok()) {
        Check(Read(key, name) == "<none>", "a deleted key has no values");
    }
    if (!SameIgnoringCase(key, kKey)) {
        Check(Read(kKey, "XPos") == xpos, "values of other keys stay");
    }
    return 0;
}
