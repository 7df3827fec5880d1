#pragma once
// Starts the real program (build/kestrel) as a child process for end-to-end tests, in a scratch
// HOME with its own configuration and documents folders, and collects its output.
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace kestrel::test {

class KestrelProcess {
  public:
    // home: the child's HOME; XDG_CONFIG_HOME is home/.config and XDG_DOCUMENTS_DIR home/Documents
    // unless env overrides them. env entries with an empty value are removed from the child's
    // environment.
    KestrelProcess(const std::vector<std::string>& args, const std::string& home,
                   const std::map<std::string, std::string>& env = {});
    ~KestrelProcess();
    KestrelProcess(const KestrelProcess&) = delete;
    KestrelProcess& operator=(const KestrelProcess&) = delete;

    // Waits for the child to end; its exit status, 128+signal, or -1 when it still runs after
    // timeoutMs.
    int wait(int timeoutMs);
    void signal(int sig);
    bool running();
    std::string out() const;  // standard output so far
    std::string err() const;  // standard error so far
    // Waits until standard output contains text; false after timeoutMs.
    bool waitForOutput(const std::string& text, int timeoutMs) const;
    // Waits until standard output contains text at least count times.
    bool waitForOutputCount(const std::string& text, int count, int timeoutMs) const;
    // Waits until standard error contains text; false after timeoutMs.
    bool waitForError(const std::string& text, int timeoutMs) const;

    pid_t pid() const { return pid_; }
    static std::string ProgramPath();

  private:
    pid_t pid_ = -1;
    int status_ = -1;
    std::string outPath_;
    std::string errPath_;
};

}  // namespace kestrel::test
