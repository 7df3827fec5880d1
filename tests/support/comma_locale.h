#pragma once
// A locale with a decimal comma and "." grouping in threes, generated for the test with
// localedef from a source and a character map written here, into a scratch folder: nothing
// installed on the machine is used. Processes reach it through LOCPATH and its name (as LC_ALL).
#include <locale.h>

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

// Makes the comma locale the calling thread's locale (printf and friends follow it) for the life
// of the object. ok() is false when the locale could not be opened.
class ScopedThreadLocale {
  public:
    explicit ScopedThreadLocale(const CommaLocale& locale);
    ~ScopedThreadLocale();
    ScopedThreadLocale(const ScopedThreadLocale&) = delete;
    ScopedThreadLocale& operator=(const ScopedThreadLocale&) = delete;
    bool ok() const { return locale_ != static_cast<locale_t>(0); }

  private:
    locale_t locale_ = static_cast<locale_t>(0);
    locale_t previous_ = static_cast<locale_t>(0);
};

}  // namespace kestrel::test
