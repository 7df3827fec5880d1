#pragma once
// Helpers for the sheet tests: byte strings from numbers, a locale guard, and a runner for the
// spreadsheet programs that judge Kestrel's files.
#include <initializer_list>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/reason_codes.h"
#include "common/result.h"
#include "platform/number_format.h"

namespace kestrel::test {

inline Bytes B(std::initializer_list<int> values) {
    Bytes b;
    for (int v : values) b += static_cast<char>(v);
    return b;
}

// The reason code the Organiser gets for a sheet operation: 0 when it succeeded, else
// FileErrorToCode of its error.
template <typename T>
int Code(const Result<T>& r) {
    return r ? 0 : FileErrorToCode(r.error());
}

// Sets the user's number format for one test and restores the previous one.
class NumberFormatGuard {
  public:
    explicit NumberFormatGuard(char decimal, char thousands = 0) : saved_(UserNumberFormat()) {
        NumberFormat nf;
        nf.decimal = decimal;
        nf.thousands = thousands ? thousands : (decimal == ',' ? '.' : ',');
        SetUserNumberFormat(nf);
    }
    ~NumberFormatGuard() { SetUserNumberFormat(saved_); }
    NumberFormatGuard(const NumberFormatGuard&) = delete;
    NumberFormatGuard& operator=(const NumberFormatGuard&) = delete;

  private:
    NumberFormat saved_;
};

// True when the program is found on PATH.
bool HaveProgram(const std::string& name);

struct ProgramResult {
    int exitCode = -1;  // -1: could not be run or was killed
    std::string out;    // standard output
};

// Runs argv as a child process under `timeout` (killed after timeoutSeconds), with HOME set to
// home and the C locale, standard input from /dev/null; captures standard output.
ProgramResult RunProgram(const std::vector<std::string>& argv, const std::string& home,
                         int timeoutSeconds = 60);

}  // namespace kestrel::test
