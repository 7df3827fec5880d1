#pragma once
// A ServiceHost for service tests: records every frame, state change, current file and counter.
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "services/service_host.h"

namespace kestrel::test {

class FakeServiceHost : public ServiceHost {
  public:
    struct Frame {
        int type;
        Bytes payload;
        bool operator==(const Frame&) const = default;
    };

    // Settings the services read.
    int dataFileType = 0;
    std::string downloadPath;
    bool allowOutsidePaths = false;

    // What the services did.
    std::vector<Frame> frames;
    std::vector<int> states;  // every state assigned, in order
    int currentState = kStateConnect;
    std::string currentFile;
    long stats[5] = {0, 0, 0, 0,
                     0};  // [1] bytes received, [2] bytes sent, [3] files received, [4] files sent
    bool exitRequested = false;
    bool shutdownRequested = false;
    std::vector<std::pair<std::string, std::string>> traces;

    void SendFrame(FrameType type, const Bytes& payload) override { frames.push_back({type, payload}); }
    int state() const override { return currentState; }
    void setState(int s) override {
        states.push_back(s);
        currentState = s;
    }
    void setCurrentFile(const std::string& path) override { currentFile = path; }
    void SetStats(int mode, int count) override {
        if (mode == 0) {
            for (long& s : stats) s = 0;
        } else if (mode >= 1 && mode <= 4) {
            stats[mode] += count;
        }
    }
    int DataFileType() const override { return dataFileType; }
    std::string DownloadPath() const override { return downloadPath; }
    bool AllowOutsidePaths() const override { return allowOutsidePaths; }
    void requestExit() override { exitRequested = true; }
    void requestShutdown() override { shutdownRequested = true; }
    void DebugTrace(const std::string& categories, const std::string& text) override {
        traces.emplace_back(categories, text);
    }

    // The last frame sent; fails the calling test's expectations when none was.
    Frame last() const { return frames.empty() ? Frame{-1, {}} : frames.back(); }
    static Frame Data(Bytes p = {}) { return {kFrameData, std::move(p)}; }
    static Frame Discon(int reason) { return {kFrameDiscon, Bytes(1, static_cast<char>(reason))}; }
};

// Failure messages show a frame as its type and payload bytes.
inline void PrintTo(const FakeServiceHost::Frame& f, std::ostream* os) {
    *os << (f.type == kFrameData ? "DATA" : f.type == kFrameDiscon ? "DISCON" : "frame") << " {";
    for (char c : f.payload) *os << ' ' << static_cast<int>(static_cast<unsigned char>(c));
    *os << " }";
}

}  // namespace kestrel::test
