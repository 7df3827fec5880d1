#include "services/data_conversion.h"

namespace kestrel {

Bytes TabToCsv(const Bytes& record, char sep) {
    if (record.empty()) return {};
    Bytes out;
    std::size_t start = 0;
    while (true) {
        const std::size_t tab = record.find('\t', start);
        const std::size_t end = tab == Bytes::npos ? record.size() : tab;
        const std::string_view field(record.data() + start, end - start);
        if (field.find('"') != std::string_view::npos ||
            field.find(sep) != std::string_view::npos) {
            out += '"';
            for (char c : field) {
                if (c == '"') out += '"';
                out += c;
            }
            out += '"';
        } else {
            out += field;
        }
        out += sep;
        if (tab == Bytes::npos) break;
        start = tab + 1;
    }
    out.pop_back();  // the separator after the last field
    return out;
}

Bytes CsvToTab(const Bytes& line, char sep) {
    Bytes out;
    const std::size_t n = line.size();
    bool inQuotes = false;
    std::size_t i = 0;
    if (n > 0 && line[0] == '"') {
        inQuotes = true;
        i = 1;
    }
    for (; i < n; ++i) {
        const char c = line[i];
        const bool hasNext = i + 1 < n;
        const char next = hasNext ? line[i + 1] : '\0';
        if (inQuotes) {
            if (c != '"') {
                out += c;
            } else if (hasNext && next != sep) {
                // A quote inside a quoted field; a doubled quote stands for one.
                out += '"';
                if (next == '"') ++i;
            } else {
                inQuotes = false;
            }
        } else if (c == sep) {
            out += '\t';
            if (hasNext && next == '"') {
                ++i;
                inQuotes = true;
            }
        } else if (c == '"') {
            out += '"';
            if (hasNext && next == '"') ++i;
        } else {
            out += c;
        }
    }
    while (!out.empty() && out.back() == '\t') out.pop_back();
    return out;
}

}  // namespace kestrel
