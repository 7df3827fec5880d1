// libFuzzer target for the INI parser: any bytes must parse without fault, write back unchanged,
// and survive an edit with every other line intact.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config/ini_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    kestrel::IniDocument doc = kestrel::ParseIniText(text);
    if (kestrel::IniToText(doc) != text) std::abort();

    for (const auto& line : doc.lines) {
        if (line.kind == kestrel::IniLine::Kind::Entry && line.valueStart > line.raw.size()) {
            std::abort();
        }
    }
    (void)kestrel::SectionEntries(doc, "Settings");
    (void)kestrel::FindEntry(doc, "settings", "port");

    std::size_t before = doc.lines.size();
    if (!kestrel::SetEntry(doc, "Settings", "Port", "3")) std::abort();
    kestrel::IniDocument again = kestrel::ParseIniText(kestrel::IniToText(doc));
    const kestrel::IniLine* e = kestrel::FindEntry(again, "Settings", "Port");
    if (!e || e->value != "3") std::abort();
    if (again.lines.size() < before || again.lines.size() > before + 2) std::abort();
    (void)kestrel::RemoveEntry(again, "Settings", "Port");
    (void)kestrel::ReplaceSection(again, "Settings", {});
    return 0;
}
