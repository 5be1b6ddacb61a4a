/*
 * Carries either a value or a failure back from a call, so that errors travel as return values.
 * Functions return a plain value or error, which converts implicitly into a Result; callers test
 * it before they take either side. The macros at the end do that test and pass a failure on to the
 * caller, where it may be converted to another error type through convert_error. The form for void
 * keeps a flag instead of a variant, because there is no value to store.
 */
#pragma once

#include <cassert>
#include <concepts>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/value/error.hpp"

namespace vesk_client_core {

// An error type E2 converts into E when an ADL-visible convert_error(E2) gives an E.
template <class E2, class E>
concept ConvertibleError = !std::same_as<E2, E> && requires(const E2& e) {
    { convert_error(e) } -> std::same_as<E>;
};

// A value or one failure: the small subset of std::expected that the core uses.
template <class T, class E = Error>
class [[nodiscard]] Result {
  public:
    using value_type = T;
    using error_type = E;

    // The alternative is chosen by position, so the variant never has to pick one by conversion.
    Result(const T& value) : state_(std::in_place_index<0>, value) {}
    Result(T&& value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(E failure) : state_(std::in_place_index<1>, std::move(failure)) {}

    // Lets a function return something that merely converts to T, such as a literal for a
    // std::string. T, E and Result itself are excluded so that they reach their own constructors.
    template <class U>
    requires(!std::same_as<std::remove_cvref_t<U>, T> && !std::same_as<std::remove_cvref_t<U>, E> &&
             !std::same_as<std::remove_cvref_t<U>, Result> && std::constructible_from<T, U> &&
             std::convertible_to<U, T>) Result(U&& value)
        : state_(std::in_place_index<0>, std::forward<U>(value)) {}

    // ConvertibleError rejects E itself, so a failure already of the right type takes the
    // constructor above and needs no convert_error.
    template <ConvertibleError<E> E2>
    Result(E2 failure) : state_(std::in_place_index<1>, convert_error(failure)) {}

    // Converts value and failure together. The test on other comes first, since only the side it
    // holds may be read, and both arms build a State so that the conditional has one type.
    template <class U, ConvertibleError<E> E2>
    requires std::constructible_from<T, U&&> Result(Result<U, E2>&& other)
        : state_(other ? State(std::in_place_index<0>, std::move(other).value())
                       : State(std::in_place_index<1>, convert_error(other.error()))) {}

    bool has_value() const noexcept { return state_.index() == 0; }
    explicit operator bool() const noexcept { return has_value(); }

    // Callers must check has_value() first. Where assertions are compiled out, std::get throws
    // std::bad_variant_access on a failure.
    T& value() & {
        assert(has_value());
        return std::get<0>(state_);
    }
    const T& value() const& {
        assert(has_value());
        return std::get<0>(state_);
    }
    // Returns a reference into this Result, not a new object: take the value before the Result is
    // destroyed.
    T&& value() && {
        assert(has_value());
        return std::get<0>(std::move(state_));
    }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    // A named Result yields its error as const, so returning it copies; the macros write
    // std::move(result).error() to reach the moving overload.
    const E& error() const& {
        assert(!has_value());
        return std::get<1>(state_);
    }
    E&& error() && {
        assert(!has_value());
        return std::get<1>(std::move(state_));
    }

    // The stored value is copied, so T must be copyable, and the fallback argument is evaluated
    // even on success.
    template <class U>
    T value_or(U&& fallback) const& {
        return has_value() ? value() : static_cast<T>(std::forward<U>(fallback));
    }

  private:
    using State = std::variant<T, E>;
    // Index 0 is the value and index 1 the failure; has_value() and the accessors depend on this
    // order.
    State state_;
};

// Success without a value, or one failure.
template <class E>
class [[nodiscard]] Result<void, E> {
  public:
    using value_type = void;
    using error_type = E;

    // A default-constructed Result is a success, which is why "return {};" reports one.
    Result() = default;
    Result(E failure) : failure_(std::move(failure)), failed_(true) {}

    template <ConvertibleError<E> E2>
    Result(E2 failure) : failure_(convert_error(failure)), failed_(true) {}

    template <ConvertibleError<E> E2>
    Result(Result<void, E2>&& other) : failed_(!other) {
        // convert_error runs only on failure, because a successful other has no error to read.
        if (failed_) {
            failure_ = convert_error(other.error());
        }
    }

    bool has_value() const noexcept { return !failed_; }
    explicit operator bool() const noexcept { return has_value(); }
    void value() const { assert(has_value()); }

    const E& error() const& {
        assert(!has_value());
        return failure_;
    }
    E&& error() && {
        assert(!has_value());
        return std::move(failure_);
    }

  private:
    // Exists on success too, so E must be default-constructible; failed_ alone tells whether it
    // means anything.
    E failure_{};
    bool failed_ = false;
};

// The success of a Result<void>.
inline Result<void> ok() {
    return {};
}

}  // namespace vesk_client_core

#define VESK_CONCAT_INNER(a, b) a##b
#define VESK_CONCAT(a, b) VESK_CONCAT_INNER(a, b)

// Returns the failure of a Result-valued expression from the enclosing function.
#define VESK_TRY(expr)                                  \
    do {                                                \
        auto&& vesk_try_result_ = (expr);               \
        if (!vesk_try_result_) {                        \
            return std::move(vesk_try_result_).error(); \
        }                                               \
    } while (false)

// Evaluates a Result-valued expression; on success moves its value into lhs
// (a declaration or an lvalue), on failure returns the failure.
#define VESK_TRY_ASSIGN(lhs, expr) VESK_TRY_ASSIGN_IMPL(VESK_CONCAT(vesk_try_, __LINE__), lhs, expr)
// Not wrapped in a block, so that a variable declared in lhs stays visible afterwards. It
// therefore cannot be the body of an if without braces, and two uses on one line in the same scope
// would declare the same name twice.
#define VESK_TRY_ASSIGN_IMPL(tmp, lhs, expr) \
    auto tmp = (expr);                       \
    if (!tmp) {                              \
        return std::move(tmp).error();       \
    }                                        \
    lhs = std::move(tmp).value()

// The same two for coroutines.
#define VESK_CO_TRY(expr)                                  \
    do {                                                   \
        auto&& vesk_try_result_ = (expr);                  \
        if (!vesk_try_result_) {                           \
            co_return std::move(vesk_try_result_).error(); \
        }                                                  \
    } while (false)

// A coroutine may not contain a plain return, so the failure leaves through co_return; the scope
// rules are those of VESK_TRY_ASSIGN.
#define VESK_CO_TRY_ASSIGN(lhs, expr) \
    VESK_CO_TRY_ASSIGN_IMPL(VESK_CONCAT(vesk_try_, __LINE__), lhs, expr)
#define VESK_CO_TRY_ASSIGN_IMPL(tmp, lhs, expr) \
    auto tmp = (expr);                          \
    if (!tmp) {                                 \
        co_return std::move(tmp).error();       \
    }                                           \
    lhs = std::move(tmp).value()
