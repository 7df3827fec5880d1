#pragma once
// Lines for the systemd journal and the service manager. When a program's standard error (or
// output) is connected to the journal, systemd says so in JOURNAL_STREAM ("DEVICE:INODE" of the
// stream); lines written there may then begin with their syslog level ("<3>" error, "<4>"
// warning, "<5>" notice, "<6>" information, "<7>" debug), which the journal stores as the line's
// priority, so that "journalctl -p err" finds the errors. Elsewhere (a terminal, a file, a pipe)
// lines go out without the mark. A service of Type=notify tells the manager that it is ready
// through the datagram socket named in NOTIFY_SOCKET.
#include <cstdio>
#include <string>

#include "common/result.h"

namespace kestrel {

enum class LogLevel { Error = 3, Warning = 4, Notice = 5, Info = 6, Debug = 7 };

// True when fd is the stream JOURNAL_STREAM names (journalStream: its value; nullptr or a text of
// another form: false).
[[nodiscard]] bool IsJournalStream(int fd, const char* journalStream);

// A stream of whole lines, each marked with its level when the stream is the journal.
class LogStream {
  public:
    // journal: whether the stream is the journal (by default, whether JOURNAL_STREAM names it).
    explicit LogStream(std::FILE* file);
    LogStream(std::FILE* file, bool journal) : file_(file), journal_(journal) {}

    // Writes text as lines (a line break inside starts another line with the same level) and
    // flushes.
    void line(LogLevel level, const std::string& text) const;
    std::FILE* file() const { return file_; }
    bool journal() const { return journal_; }

  private:
    std::FILE* file_;
    bool journal_;
};

// Sends state ("READY=1", "STOPPING=1", "STATUS=...", lines joined by '\n') to the service
// manager when NOTIFY_SOCKET names its socket (a path, or an abstract name after '@'); without
// it, nothing happens and no error comes back.
Status NotifyServiceManager(const std::string& state);

}  // namespace kestrel
