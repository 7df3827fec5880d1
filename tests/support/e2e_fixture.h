#pragma once
// The fixture of the end-to-end tests: the real program, headless, on a pseudo-terminal in a
// scratch home, with the simulated Organiser on the other end.
#include <gtest/gtest.h>
#include <signal.h>

#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "simorg/sim_organiser.h"
#include "support/kestrel_process.h"
#include "support/pty_pair.h"
#include "support/temp_dir.h"

namespace kestrel::test {

inline constexpr int kStartMs = 10000;

// Bytes from their values, for request payloads.
inline Bytes B(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) out += static_cast<char>(v);
    return out;
}

class KestrelE2eTest : public ::testing::Test {
  protected:
    TempDir home;
    PtyPair pty;
    std::unique_ptr<KestrelProcess> kestrel;
    std::unique_ptr<sim::SimOrganiser> org;

    // Starts `kestrel --headless --device <pty>` with extra arguments and environment.
    void start(const std::vector<std::string>& extra = {},
               const std::map<std::string, std::string>& env = {}) {
        std::vector<std::string> args{"--headless", "--device", pty.slavePath()};
        args.insert(args.end(), extra.begin(), extra.end());
        kestrel = std::make_unique<KestrelProcess>(args, home.path(), env);
        org = std::make_unique<sim::SimOrganiser>(pty.master());
    }
    // start(), then the Organiser links.
    void startLinked(const std::vector<std::string>& extra = {},
                     const std::map<std::string, std::string>& env = {}) {
        start(extra, env);
        ASSERT_TRUE(org->link(kStartMs)) << diagnostics();
    }
    void TearDown() override {
        if (kestrel && kestrel->running()) kestrel->signal(SIGTERM);
        if (kestrel) kestrel->wait(5000);
    }
    std::string downloadFolder() const { return home.path() + "/Documents/Psion Files"; }
    std::string diagnostics() const {
        return kestrel ? "\nstdout:\n" + kestrel->out() + "\nstderr:\n" + kestrel->err() : "";
    }
    // One message of a request whose reply must be DATA.
    Bytes ask(const Bytes& payload) {
        const sim::Reply r = org->request(payload);
        EXPECT_EQ(r.kind, sim::Reply::Data)
            << "request " << payload.size() << " bytes" << diagnostics();
        return r.payload;
    }
};

}  // namespace kestrel::test
