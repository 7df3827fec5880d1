#pragma once
// The trace on disk ("Log to disk" of the debug window): every trace line appended to
// $XDG_STATE_HOME/kestrel/trace.log (default ~/.local/state/kestrel/trace.log), after a line
// that says when logging began. The folder is made private (0700) when it has to be created.
#include <string>
#include <string_view>

#include "common/result.h"
#include "common/unique_fd.h"

namespace kestrel {

// The trace file's path; empty when neither XDG_STATE_HOME nor HOME gives a folder.
[[nodiscard]] std::string TraceFilePath();

class TraceFile {
  public:
    // Opens path for appending (creating its folders) and writes the start line with the
    // local date and time. Errors: the errno of the folder or file that could not be made, or
    // of the start line's write; the file is closed then.
    [[nodiscard]] Status open(const std::string& path);
    // Appends the line and a line end. A write that fails closes the file and returns its
    // error; with no file open, EBADF.
    [[nodiscard]] Status write(std::string_view line);
    void close();
    bool isOpen() const { return fd_.valid(); }
    const std::string& path() const { return path_; }

  private:
    UniqueFd fd_;
    std::string path_;
};

}  // namespace kestrel
