#pragma once

#include <cassert>
#include <optional>
#include <type_traits>
#include <string>
#include <utility>
#include <variant>

namespace pellora {

// A failure that the web UI tells apart from others: its text and the short kind it is known by.
struct ErrorText {
    const char* text;
    const char* kind;
};

// The one failure value that crosses module boundaries: a user-facing (usually Chinese) text and, for a failure
// the web UI acts on, a short kind ("webview_unavailable") that it branches on, so it never compares texts.
struct Error {
    Error() = default;
    explicit Error(std::string said, std::string kind_of_failure = {})
        : text(std::move(said)), kind(std::move(kind_of_failure)) {}
    explicit Error(const ErrorText& known) : text(known.text), kind(known.kind) {}

    std::string text;
    std::string kind;  // empty: the text is all there is
};

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}
    // A result of a convertible value type, e.g. a JSON reply built with a differently ordered JSON type.
    template <class Other>
        requires(!std::is_same_v<Other, T> && std::is_constructible_v<T, const Other&>)
    Result(Result<Other> other) : Result(other.ok() ? Result(T(other.value())) : Result(std::move(other).take_error())) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { assert(ok()); return std::get<0>(state_); }
    const T& value() const& { assert(ok()); return std::get<0>(state_); }
    T&& value() && { assert(ok()); return std::get<0>(std::move(state_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const std::string& error() const { assert(!ok()); return std::get<1>(state_).text; }
    const std::string& error_kind() const { assert(!ok()); return std::get<1>(state_).kind; }
    Error take_error() && { assert(!ok()); return std::get<1>(std::move(state_)); }

private:
    std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)) {}

    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }
    const std::string& error() const { assert(!ok()); return error_->text; }
    const std::string& error_kind() const { assert(!ok()); return error_->kind; }
    Error take_error() && { assert(!ok()); return std::move(*error_); }

private:
    std::optional<Error> error_;
};

using Status = Result<void>;

// Forwards a failure: when `result` (a Result, or an expression that gives one) failed, the enclosing function
// returns its error. A named result that succeeded is left as it is for the lines after.
#define RETURN_IF_ERROR(result)                                        \
    do {                                                               \
        if (auto&& pellora_forwarded = (result); !pellora_forwarded) { \
            return std::move(pellora_forwarded).take_error();          \
        }                                                              \
    } while (false)

// The outcome of a call whose value the caller does not need.
template <class T>
Status discard_value(Result<T> result) {
    RETURN_IF_ERROR(result);
    return {};
}

}  // namespace pellora
