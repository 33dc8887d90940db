// Result<T> and Error: every fallible operation returns one of these instead of throwing.
#pragma once

#include <cassert>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace cv {

// What an error means to the file system, so callers can test it without comparing text.
enum class ErrorKind {
    other,
    not_exist,
    already_exists,
    no_space,  // the disk (or the user's quota) is full
};

// A shared error value that callers recognise by identity. Declare one per error as a
// namespace-scope constant and compare with Error::is().
struct ErrorTag {
    const char* text;
};

class Error {
public:
    Error() = default;
    explicit Error(std::string text, ErrorKind kind = ErrorKind::other) : text_(std::move(text)), kind_(kind) {}
    // An error that carries the identity of a shared error value.
    explicit Error(const ErrorTag& tag) : text_(tag.text), tag_(&tag) {}

    const std::string& text() const { return text_; }
    ErrorKind kind() const { return kind_; }
    bool is(const ErrorTag& tag) const { return tag_ == &tag; }
    bool notExist() const { return kind_ == ErrorKind::not_exist; }
    bool alreadyExists() const { return kind_ == ErrorKind::already_exists; }
    bool noSpace() const { return kind_ == ErrorKind::no_space; }

    // The wrapping form of creditscan: outer + ": " + inner. Keeps the inner kind and identity.
    Error wrap(std::string_view outer) const {
        Error e = *this;
        e.text_ = std::string(outer) + ": " + text_;
        return e;
    }

private:
    std::string text_;
    ErrorKind kind_ = ErrorKind::other;
    const ErrorTag* tag_ = nullptr;
};

template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & {
        assert(ok());
        return std::get<0>(v_);
    }
    const T& value() const& {
        assert(ok());
        return std::get<0>(v_);
    }
    T&& value() && {
        assert(ok());
        return std::get<0>(std::move(v_));
    }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const Error& error() const {
        assert(!ok());
        return std::get<1>(v_);
    }

private:
    std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const Error& error() const {
        assert(failed_);
        return error_;
    }

private:
    Error error_;
    bool failed_ = false;
};

using Status = Result<void>;

inline Status okStatus() { return {}; }

}  // namespace cv

// Returns the error of a failed Result from the enclosing function.
#define CV_TRY(expr)                                             \
    do {                                                         \
        auto&& cv_try_result_ = (expr);                          \
        if (!cv_try_result_.ok()) return cv_try_result_.error(); \
    } while (0)
