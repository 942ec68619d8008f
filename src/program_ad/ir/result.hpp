// A value or the text that explains why there is none.
//
// Program AD routines report every refusal as text: the reader's text becomes
// the module function's ValueError, every other refusal a blocked reason of a
// fail-closed result. Nothing below the module functions throws for a bad
// document or label.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace oqe::program_ad {

struct Unexpected {
    std::string message;
};

inline Unexpected unexpected(std::string message) { return Unexpected{std::move(message)}; }

template <class T>
class [[nodiscard]] Expected {
public:
    Expected(T value) : value_(std::move(value)) {}
    Expected(Unexpected failure) : error_(std::move(failure.message)) {}

    bool ok() const noexcept { return value_.has_value(); }
    explicit operator bool() const noexcept { return ok(); }

    T& operator*() & { return *value_; }
    const T& operator*() const& { return *value_; }
    T&& operator*() && { return std::move(*value_); }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }

    T& value() & { return *value_; }
    const T& value() const& { return *value_; }
    T&& value() && { return std::move(*value_); }

    const std::string& error() const& { return error_; }
    std::string&& error() && { return std::move(error_); }
    /// Hands the failure on unchanged.
    Unexpected failure() && { return Unexpected{std::move(error_)}; }
    Unexpected failure() const& { return Unexpected{error_}; }

private:
    std::optional<T> value_;
    std::string error_;
};

/// Success, or the refusal text.
using Status = std::optional<std::string>;

}  // namespace oqe::program_ad
