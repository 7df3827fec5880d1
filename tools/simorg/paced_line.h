#pragma once
// A serial line between two descriptors that carries bytes as slowly as a real line at a given
// rate does (ten bits a byte, both ways), for the demo in the window and for tests of how the
// program behaves on a slow line. It runs in a thread of its own from construction to
// destruction; a read or write that fails ends it.
#include <atomic>
#include <thread>

namespace kestrel::sim {

class PacedLine {
  public:
    // organiser and line stay owned by the caller and must outlive the object.
    PacedLine(int organiser, int line, int baud);
    ~PacedLine();
    PacedLine(const PacedLine&) = delete;
    PacedLine& operator=(const PacedLine&) = delete;

  private:
    void run(int organiser, int line, int baud);
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace kestrel::sim
