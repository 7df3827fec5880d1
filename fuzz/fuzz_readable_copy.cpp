// libFuzzer target for the readable copies: any block, as each kind of file, converts or is
// refused with a reason, never a crash; a diary's iCalendar keeps its lines within 75 octets.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.h"
#include "organiser/pc_forms.h"
#include "organiser/readable_copy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace kestrel;
    const std::string_view block(reinterpret_cast<const char*>(data), size);
    for (const char* name : {"X.ob2", "X.ob3", "X.ob4", "X.ob7"}) {
        if (block.size() > 0xFFFF) break;
        const uint8_t type = static_cast<uint8_t>(name[4] - '0');
        const auto copy = MakeReadableCopy(name, MakeOrgContainer(type, block), 0);
        if (!copy) {
            fuzz::Check(!copy.error().description.empty(), "a refusal says why");
            continue;
        }
        if (type == 2) {
            const Bytes& ics = copy->content;
            fuzz::Check(ics.rfind("BEGIN:VCALENDAR\r\n", 0) == 0, "a calendar starts as one");
            std::size_t start = 0;
            while (start < ics.size()) {
                const std::size_t end = ics.find("\r\n", start);
                fuzz::Check(end != Bytes::npos && end - start <= 75, "lines are folded");
                start = end + 2;
            }
        }
    }
    (void)MakeReadableCopy("X.odb", block, 0);
    return 0;
}
