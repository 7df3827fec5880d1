#pragma once
// A locale with a decimal comma and "." grouping in threes, generated for the test with
// localedef from a source and a character map written here, into a scratch folder: nothing
// installed on the machine is used. Processes reach it through LOCPATH and its name (as LC_ALL).
#include <string>

#include "support/temp_dir.h"

namespace kestrel::test {

class CommaLocale {
  public:
    static constexpr const char* kName = "xx_KESTREL";

    CommaLocale();
    // False when localedef is missing or could not build the locale.
    bool ok() const { return ok_; }
    // The folder to pass as LOCPATH.
    const std::string& path() const { return dir_.path(); }

  private:
    TempDir dir_;
    bool ok_ = false;
};

// Makes the comma locale the process locale (printf and friends follow it) for the life of the
// object, as a window toolkit does from the environment. ok() is false when it could not be set.
class ScopedProcessLocale {
  public:
    explicit ScopedProcessLocale(const CommaLocale& locale);
    ~ScopedProcessLocale();
    ScopedProcessLocale(const ScopedProcessLocale&) = delete;
    ScopedProcessLocale& operator=(const ScopedProcessLocale&) = delete;
    bool ok() const { return ok_; }

  private:
    std::string previous_;
    bool ok_ = false;
};

}  // namespace kestrel::test
