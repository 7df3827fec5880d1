#pragma once
// A ServiceHost for service tests: records every frame, state change, current file and counter.
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "server/window_state.h"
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
    int keepVersions = 0;

    // What the services did.
    std::vector<Frame> frames;
    std::vector<WindowState> states;  // every state assigned, in order
    WindowState currentState = WindowState::Connect;
    std::string currentFile;
    RequestFile opened;                                // as the last fileOpened gave it
    std::optional<int64_t> fileSize;                   // its size
    std::vector<std::pair<RequestFile, int>> refused;  // fileRefused calls, with their reasons
    int finished = 0;                                  // fileFinished calls
    int requestsEnded = 0;
    long stats[5] = {0, 0, 0, 0,
                     0};  // [1] bytes received, [2] bytes sent, [3] files received, [4] files sent
    long fileBytes[2] = {0, 0};  // of those bytes, the file's own: [0] received, [1] sent
    bool exitRequested = false;
    bool shutdownRequested = false;
    std::vector<std::pair<std::string, std::string>> traces;

    void SendFrame(FrameType type, const Bytes& payload) override {
        frames.push_back({type, payload});
    }
    // The window states the server would show for the events: the activity while a file is open,
    // 5 at the end of a request (unless the link shows its error, 14).
    void fileOpened(const RequestFile& file) override {
        states.push_back(static_cast<WindowState>(file.activity));
        currentState = static_cast<WindowState>(file.activity);
        currentFile = file.path;
        opened = file;
        fileSize = file.size;
    }
    void fileRefused(const RequestFile& file, int reason) override {
        refused.emplace_back(file, reason);
    }
    void bytesMoved(Direction d, int64_t count) override {
        stats[d == Direction::Received ? 1 : 2] += count;
        fileBytes[d == Direction::Received ? 0 : 1] += count;
    }
    void requestBytesMoved(Direction d, int64_t count) override {
        stats[d == Direction::Received ? 1 : 2] += count;
    }
    void fileDone(Direction d) override { ++stats[d == Direction::Received ? 3 : 4]; }
    void fileFinished() override { ++finished; }
    void fileClosed() override { currentFile.clear(); }
    void requestEnded() override {
        ++requestsEnded;
        if (currentState != WindowState::LinkError) {
            states.push_back(WindowState::WaitLink);
            currentState = WindowState::WaitLink;
        }
    }
    int DataFileType() const override { return dataFileType; }
    std::string DownloadPath() const override { return downloadPath; }
    bool AllowOutsidePaths() const override { return allowOutsidePaths; }
    int KeepVersions() const override { return keepVersions; }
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
