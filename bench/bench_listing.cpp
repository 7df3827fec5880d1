// Time per FILE listing (kinds 2 and 3) and per name lookup in folders of 10, 1,000, 10,000 and
// (distinct names only) 100,000 files, with distinct names and with names that share a long prefix
// (the case that makes short names number into the thousands). The Organiser waits about 3 s for a
// reply; the goal is well under 100 ms for 10,000 files.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "services/name_mapping.h"
#include "services/transfer_file.h"
#include "support/fake_service_host.h"
#include "support/temp_dir.h"

namespace {

using kestrel::TransferFile;
using kestrel::test::FakeServiceHost;
using kestrel::test::TempDir;

enum Names { kDistinct = 0, kSharedPrefix = 1 };

// The i-th name of a folder: long names that need a short name either way.
std::string NameOf(int i, int names) {
    char buf[64];
    if (names == kSharedPrefix) {
        std::snprintf(buf, sizeof buf, "Quarterly report %05d.txt", i);
    } else {
        // Scrambled so that names do not share their first characters.
        const unsigned h = static_cast<unsigned>(i) * 2654435761u;
        std::snprintf(buf, sizeof buf, "%08x long name.txt", h);
    }
    return buf;
}

// A folder of count empty files, made once per folder shape.
struct Folder {
    TempDir dir;
    Folder(int count, int names) {
        for (int i = 0; i < count; ++i) {
            if (std::FILE* f = std::fopen(dir.file(NameOf(i, names)).c_str(), "w")) std::fclose(f);
        }
    }
};

// Made on first use and removed when the program ends.
Folder& FolderFor(int count, int names) {
    static std::map<std::pair<int, int>, std::unique_ptr<Folder>> folders;
    std::unique_ptr<Folder>& f = folders[{count, names}];
    if (!f) f = std::make_unique<Folder>(count, names);
    return *f;
}

void Listing(benchmark::State& state, int kind) {
    const auto count = static_cast<int>(state.range(0));
    const auto names = static_cast<int>(state.range(1));
    Folder& folder = FolderFor(count, names);
    TransferFile file;
    for (auto _ : state) {
        (void)file.OpenTransferFile(folder.dir.file("*.TXT"), kestrel::OpenMode::Read, kind);
        benchmark::DoNotOptimize(file.Length());
        file.CloseTransferFile();
    }
    state.SetLabel(names == kSharedPrefix ? "shared prefix" : "distinct names");
}

void BM_ShortNameListing(benchmark::State& state) {
    Listing(state, kestrel::kKindShortListing);
}
void BM_FullNameListing(benchmark::State& state) {
    Listing(state, kestrel::kKindFullListing);
}

// Lookups of the last file: by a short name (every short name of the folder is worked out) and
// by its long name in the wrong case (the folder is searched without regard to case).
void Lookup(benchmark::State& state, bool shortName) {
    const auto count = static_cast<int>(state.range(0));
    const auto names = static_cast<int>(state.range(1));
    Folder& folder = FolderFor(count, names);
    FakeServiceHost host;
    host.downloadPath = folder.dir.path();
    // Every other letter in the other case: no exact match, and not capitalised as a new name.
    std::string wanted = NameOf(count - 1, names);
    for (std::size_t i = 0; i < wanted.size(); i += 2) {
        const char c = wanted[i];
        if (c >= 'a' && c <= 'z') wanted[i] = static_cast<char>(c - 'a' + 'A');
        if (c >= 'A' && c <= 'Z') wanted[i] = static_cast<char>(c - 'A' + 'a');
    }
    if (shortName) wanted = "NO>SUCH.TXT";  // not found: every short name is looked at
    for (auto _ : state) {
        benchmark::DoNotOptimize(kestrel::MapOrganiserName(host, wanted, true, false));
    }
    state.SetLabel(names == kSharedPrefix ? "shared prefix" : "distinct names");
}

// A lookup and a listing right after the folder changed: nothing kept from the last one can be
// used, so this is the cost of reading the folder itself.
void AfterAChange(benchmark::State& state, int listing) {
    const auto count = static_cast<int>(state.range(0));
    const auto names = static_cast<int>(state.range(1));
    Folder& folder = FolderFor(count, names);
    FakeServiceHost host;
    host.downloadPath = folder.dir.path();
    TransferFile file;
    const std::string marker = folder.dir.file("changed");
    for (auto _ : state) {
        state.PauseTiming();
        if (std::FILE* f = std::fopen(marker.c_str(), "w")) std::fclose(f);
        std::remove(marker.c_str());
        state.ResumeTiming();
        if (listing) {
            (void)file.OpenTransferFile(folder.dir.file("*.TXT"), kestrel::OpenMode::Read, listing);
            file.CloseTransferFile();
        } else {
            benchmark::DoNotOptimize(
                kestrel::MapOrganiserName(host, "NO SUCH FILE.TXT", true, false));
        }
    }
    state.SetLabel(names == kSharedPrefix ? "shared prefix" : "distinct names");
}

void BM_LookupAfterAChange(benchmark::State& state) {
    AfterAChange(state, 0);
}
void BM_ShortNameListingAfterAChange(benchmark::State& state) {
    AfterAChange(state, kestrel::kKindShortListing);
}
void BM_FullNameListingAfterAChange(benchmark::State& state) {
    AfterAChange(state, kestrel::kKindFullListing);
}

void BM_ShortNameLookup(benchmark::State& state) {
    Lookup(state, true);
}
void BM_CaseInsensitiveLookup(benchmark::State& state) {
    Lookup(state, false);
}

void Shapes(benchmark::internal::Benchmark* b) {
    for (int names : {kDistinct, kSharedPrefix}) {
        for (int count : {10, 1000, 10000}) b->Args({count, names});
    }
    // The size a lookup and a listing must still answer well inside the Organiser's patience.
    b->Args({100000, kDistinct});
    b->ArgNames({"files", "shared"})->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_ShortNameListing)->Apply(Shapes);
BENCHMARK(BM_FullNameListing)->Apply(Shapes);
BENCHMARK(BM_ShortNameLookup)->Apply(Shapes);
BENCHMARK(BM_CaseInsensitiveLookup)->Apply(Shapes);
BENCHMARK(BM_LookupAfterAChange)->Apply(Shapes);
BENCHMARK(BM_ShortNameListingAfterAChange)->Apply(Shapes);
BENCHMARK(BM_FullNameListingAfterAChange)->Apply(Shapes);

}  // namespace

BENCHMARK_MAIN();
