#pragma once
// The one way failures travel through the core: a value, or an Error that says what failed. An
// Error carries a number (an errno value, or one of the program's own fixed numbers, never 0), a
// description in the user's terms, and the failing call or step. No exceptions cross a module.
//
// Reason codes for the Organiser are made from an Error only at the service edge
// (FileErrorToCode); failures that are a reason code by nature (a header that does not match,
// the end of a file) use the negative numbers of common/reason_codes.h.
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace kestrel {

struct Error {
    int32_t number = 0;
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
