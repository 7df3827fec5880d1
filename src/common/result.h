#pragma once
// The one way failures travel through the core: a value, or an Error that says what failed. An
// Error carries either the errno value of a failed system call or one of Kestrel's own numbers
// (ErrorCode), never both and never one passed off as the other; a description in the user's
// terms; and the failing call or step. No exceptions cross a module.
//
// Reason codes for the Organiser are made from an Error only at the service edge
// (FileErrorToCode); failures that are a reason code by nature (a header that does not match,
// the end of a file) carry that reason's ErrorCode.
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace kestrel {

// Kestrel's own error numbers.
enum class ErrorCode : int32_t {
    Usage = 64,  // a wrong command line (the exit status EX_USAGE)
    // Failures that are one of the Organiser's reason codes by nature.
    RecordTooLong = 185,
    DiskFull = 186,
    Exists = 187,
    NotAllowed = 188,  // an access the open file does not allow
    NotFound = 189,
    BadHandle = 190,  // no usable file: a header that does not match it, a mode out of range
    InUse = 199,
    EndOfFile = 238,  // a read past the end of a file
    // The serial port's fixed numbers.
    BadSettings = 380,    // "Invalid port settings"
    SettingsOpen = 8000,  // "Port already open" (settings assigned while open)
    InvalidPort = 8002,   // "Invalid port number"
    PortInUse = 8005,     // "Port already open"
    PortNotOpen = 8018,   // "Port not open"
    // The Organiser's files and the pack images.
    PackBuild = 5000,
    PcForm = 5001,
    Notepad = 5002,
    Diary = 5003,
    Procedure = 5004,
    NoReadableForm = 5005,
    ReadableCopyRefused = 5006,
};

struct Error {
    Error() = default;
    // A failed system call: its errno value.
    Error(int errnoValue, std::string what, std::string where)
        : errnum(errnoValue), description(std::move(what)), source(std::move(where)) {}
    // One of Kestrel's own failures.
    Error(ErrorCode kestrelCode, std::string what, std::string where)
        : code(kestrelCode), description(std::move(what)), source(std::move(where)) {}

    // The same failure told with another description and source.
    [[nodiscard]] Error retold(std::string newDescription, std::string newSource) const {
        Error e = *this;
        e.description = std::move(newDescription);
        e.source = std::move(newSource);
        return e;
    }
    // The number the user reads ("Error 8005 in ..."): the code's, or the errno value.
    [[nodiscard]] int32_t number() const { return code ? static_cast<int32_t>(*code) : errnum; }

    int32_t errnum = 0;             // the errno value; 0 for Kestrel's own failures
    std::optional<ErrorCode> code;  // Kestrel's own number; none for an errno value
    std::string description;
    std::string source;
};

// The Error of an errno value: its system text, after "context: " when a context is given.
[[nodiscard]] Error ErrnoError(int err, std::string source, const std::string& context = {});

template <typename T>
class [[nodiscard]] Result {
  public:
    template <typename U = T>
    requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, Error> &&
             !std::is_same_v<std::decay_t<U>, Result>) Result(U&& value)
        : v_(std::in_place_index<0>, std::forward<U>(value)) {}
    Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    // Only when !ok().
    const Error& error() const& { return std::get<1>(v_); }
    Error&& error() && { return std::get<1>(std::move(v_)); }

  private:
    std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
  public:
    Result() = default;
    Result(Error error) : error_(std::move(error)) {}

    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }
    // Only when !ok().
    const Error& error() const& { return *error_; }
    Error&& error() && { return std::move(*error_); }

  private:
    std::optional<Error> error_;
};

using Status = Result<void>;

}  // namespace kestrel
