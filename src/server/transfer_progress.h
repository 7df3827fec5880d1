#pragma once
// One file moving between the Organiser and the PC, as the window's progress bar and the headless
// program's progress lines show it: its name, the bytes moved so far, its size where it is known
// (files, boot code and sheets sent to the Organiser), the time it has taken.
#include <cstdint>
#include <optional>
#include <string>

#include "services/service_host.h"

namespace kestrel {

struct TransferStatus {
    Direction direction = Direction::Received;
    std::string name;      // the file name, without its folder
    bool listing = false;  // a folder listing: the name is its pattern
    int64_t bytes = 0;
    std::optional<int64_t> size;
    int64_t elapsedMs = 0;
    bool completed = false;  // once it ended: whole, or broken off

    // 0..100 where the size is known.
    [[nodiscard]] std::optional<int> percent() const;
    // Bytes per second; 0 before any time has passed.
    [[nodiscard]] double rate() const;
};

// "Notes.ob3: 4,096 of 8,006 bytes (51 %), 960 bytes/s" (without the size where it is unknown).
[[nodiscard]] std::string ProgressText(const TransferStatus& s);
// "received Notes.ob3, 8,006 bytes, 4.2 s" once the file is done ("sent the listing *.ODB, ..."
// for a listing).
[[nodiscard]] std::string DoneText(const TransferStatus& s);
// "Notes.ob3 broken off after 4,096 bytes".
[[nodiscard]] std::string BrokenOffText(const TransferStatus& s);

// When the headless program prints the progress of a long transfer: not in its first second (a
// short one gets only its final line), then on a terminal at most a few times a second (one
// line, overwritten), elsewhere at every 10 % step or every 10 s.
class ProgressPacer {
  public:
    explicit ProgressPacer(bool terminal) : terminal_(terminal) {}
    // A new file starts.
    void reset();
    // True when this update is worth a line.
    [[nodiscard]] bool due(const TransferStatus& s);

  private:
    bool terminal_;
    int64_t lastMs_ = -1;
    int lastTenth_ = 0;
};

}  // namespace kestrel
