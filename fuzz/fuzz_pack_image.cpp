// libFuzzer target for the pack image reader: any bytes are read without a crash, what is read
// stays inside the image, and the files read go back on a pack and read again the same, through
// their PC forms as pack extract and pack build take them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.h"
#include "organiser/pack_image.h"
#include "organiser/pc_forms.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace kestrel;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const PackImage p = ReadPackImage(bytes);
    std::size_t taken = 0;
    for (const PackFile& f : p.files) {
        fuzz::Check(f.offset < size, "a file starts inside the image");
        taken += f.packBytes;
    }
    if (!p.damageOffset) {
        fuzz::Check(p.headerRead, "an undamaged image has its header");
        fuzz::Check(kPackHeaderSize + taken <= p.usedBytes, "files fit in the bytes used");
        fuzz::Check(kOpkPrefixSize + p.usedBytes < size, "the terminator is inside the image");
    } else {
        fuzz::Check(*p.damageOffset <= size, "damage is named inside the image");
        fuzz::Check(!p.damage.empty(), "damage is described");
    }

    std::vector<PackInput> inputs;
    for (const PackFile& f : p.files) {
        if (f.deleted || (f.fileType != 1 && !f.block)) continue;
        // A record with a line feed in it cannot be one line of a text file.
        bool oneLineEach = true;
        for (const Bytes& r : f.records) oneLineEach = oneLineEach && r.find('\n') == Bytes::npos;
        if (!oneLineEach) continue;
        const PcFile pc = PcFormOf(f, 0);
        auto in = PackInputFromFile(pc.baseName + pc.extension, pc.content, 0);
        if (!in) return 0;  // a name no PC file can carry back, such as one with odd bytes
        inputs.push_back(std::move(*in));
    }
    PackBuildOptions options;
    options.sized = {2026, 1, 1, 0};
    const auto rebuilt = BuildPackImage(inputs, options);
    if (!rebuilt) return 0;  // too big, a name the Organiser cannot take, an empty record
    const PackImage again = ReadPackImage(*rebuilt);
    fuzz::Check(!again.damageOffset && again.notes.empty(), "a built image reads cleanly");
    fuzz::Check(again.files.size() == inputs.size(), "every file is on the built pack");
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const PackFile& f = again.files[i];
        fuzz::Check(f.name == inputs[i].name && f.fileType == inputs[i].fileType,
                    "names and types survive");
        if (f.fileType == 1)
            fuzz::Check(f.records == inputs[i].records, "records survive");
        else
            fuzz::Check(f.block && *f.block == inputs[i].block, "blocks survive");
    }
    return 0;
}
