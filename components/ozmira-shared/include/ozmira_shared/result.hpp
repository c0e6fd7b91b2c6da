// Result<T, E>: the value-or-error type that every fallible operation returns.
//
// Failures are values in this code base. std::expected would be the natural choice, but clang 14
// (clang-tidy, clangd, sanitizers, libFuzzer, emscripten) cannot compile libstdc++ 12's
// <expected>, so this small type stands in for it with the same spelling where it matters:
//
//     Result<int, std::string> parse(std::string_view text) {
//         if (text.empty()) return Err(std::string("empty"));
//         return 42;
//     }
//     auto r = parse("x");
//     if (!r) log(r.error());
//     int v = *r;
//
// The value or the error lives in a small tagged union rather than std::variant: every distinct
// Result is instantiated in every file that uses it, and std::variant's layered bases and
// visitation tables made Result's special members most of the functions the compiler generated for
// a test file (about 60 per Result type against about 10 here).
//
// Standard library only: the runtime-safety and subscription components that are also compiled
// to WebAssembly include this header. The default error type is the shared ApiError, declared
// here only by name so that this header stays free of it.
#pragma once

#include <cassert>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace ozmira_shared::error {
struct ApiError;
}

namespace ozmira_shared {

// The error half of a Result, spelled `Err(e)` at the return site.
namespace detail {

// What Result<void, E> holds on success.
struct NoValue {
    friend bool operator==(NoValue, NoValue) = default;
};

// Either a V or an E, constructed in place; copyable and movable as far as both types are. The
// derived Result gets its copies, moves and destruction from here.
template <class V, class E>
class ValueOrError {
protected:
    template <class... Args>
    constexpr explicit ValueOrError(std::in_place_index_t<0> /*value*/, Args&&... args)
        : value_(std::forward<Args>(args)...), has_value_(true) {}
    template <class... Args>
    constexpr explicit ValueOrError(std::in_place_index_t<1> /*error*/, Args&&... args)
        : error_(std::forward<Args>(args)...), has_value_(false) {}

    constexpr ValueOrError(const ValueOrError& other) requires(
        std::is_copy_constructible_v<V>&& std::is_copy_constructible_v<E>)
        : has_value_(other.has_value_) {
        construct_from(other);
    }
    constexpr ValueOrError(ValueOrError&& other) noexcept(
        std::is_nothrow_move_constructible_v<V>&& std::is_nothrow_move_constructible_v<
            E>) requires(std::is_move_constructible_v<V>&& std::is_move_constructible_v<E>)
        : has_value_(other.has_value_) {
        construct_from(std::move(other));
    }

    constexpr ValueOrError& operator=(const ValueOrError& other) requires(
        std::is_copy_constructible_v<V>&& std::is_copy_constructible_v<E>&&
            std::is_copy_assignable_v<V>&& std::is_copy_assignable_v<E>) {
        if (this != &other) assign_from(other);
        return *this;
    }
    // Nothrow exactly when both sides move without throwing, as std::optional's and
    // std::variant's moves are: a Result of a type whose moves may throw has a throwing move.
    // NOLINTBEGIN(performance-noexcept-move-constructor)
    constexpr ValueOrError& operator=(ValueOrError&& other) noexcept(
        std::is_nothrow_move_constructible_v<V>&& std::is_nothrow_move_constructible_v<E>&&
            std::is_nothrow_move_assignable_v<V>&& std::is_nothrow_move_assignable_v<
                E>) requires(std::is_move_constructible_v<V>&& std::is_move_constructible_v<E>&&
                                 std::is_move_assignable_v<V>&& std::is_move_assignable_v<E>) {
        if (this != &other) assign_from(std::move(other));
        return *this;
    }
    // NOLINTEND(performance-noexcept-move-constructor)

    constexpr ~ValueOrError() { destroy(); }

    union {
        V value_;
        E error_;
    };
    bool has_value_;

private:
    // Fills the uninitialised union with what `other` holds; has_value_ already says which.
    template <class Other>
    constexpr void construct_from(Other&& other) {
        if (has_value_) {
            std::construct_at(std::addressof(value_), std::forward<Other>(other).value_);
        } else {
            std::construct_at(std::addressof(error_), std::forward<Other>(other).error_);
        }
    }

    constexpr void destroy() noexcept {
        if (has_value_) {
            std::destroy_at(std::addressof(value_));
        } else {
            std::destroy_at(std::addressof(error_));
        }
    }

    // Same alternative: assign in place. Otherwise the copy is made first (it may throw and leaves
    // *this as it was), then the old content is replaced by moving the copy in; a move that throws
    // there would leave neither, so it ends the program (noexcept) instead.
    template <class Other>
    constexpr void assign_from(Other&& other) {
        if (has_value_ && other.has_value_) {
            value_ = std::forward<Other>(other).value_;
        } else if (!has_value_ && !other.has_value_) {
            error_ = std::forward<Other>(other).error_;
        } else {
            ValueOrError copy(std::forward<Other>(other));
            replace_with(std::move(copy));
        }
    }

    constexpr void replace_with(ValueOrError&& other) noexcept {
        destroy();
        has_value_ = other.has_value_;
        construct_from(std::move(other));
    }
};

}  // namespace detail

template <class E>
struct Unexpected {
    E error;
};

template <class E>
Unexpected<std::decay_t<E>> Err(E&& error) {
    return Unexpected<std::decay_t<E>>{std::forward<E>(error)};
}

template <class T, class E = error::ApiError>
class [[nodiscard]] Result : private detail::ValueOrError<T, E> {
    static_assert(!std::is_reference_v<T> && !std::is_reference_v<E>);
    using Base = detail::ValueOrError<T, E>;

public:
    using value_type = T;
    using error_type = E;

    // A default-constructed Result holds a default T, as std::expected does.
    Result() requires std::is_default_constructible_v<T> : Base(std::in_place_index<0>) {}

    // The requires-clause keeps copies and moves of a Result away from this constructor; the
    // forwarding-reference check of clang-tidy 14 reads only enable_if constraints.
    // NOLINTBEGIN(bugprone-forwarding-reference-overload)
    template <class U = T>
    requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::remove_cvref_t<U>, Result> &&
             !std::is_same_v<std::remove_cvref_t<U>, std::in_place_t>) Result(U&& value)
        : Base(std::in_place_index<0>, std::forward<U>(value)) {}
    // NOLINTEND(bugprone-forwarding-reference-overload)

    template <class G>
    requires std::is_constructible_v<E, G> Result(Unexpected<G> unexpected)  // NOLINT
        : Base(std::in_place_index<1>, std::move(unexpected.error)) {}

    template <class... Args>
    explicit Result(std::in_place_t, Args&&... args)
        : Base(std::in_place_index<0>, std::forward<Args>(args)...) {}

    bool has_value() const noexcept { return this->has_value_; }
    explicit operator bool() const noexcept { return has_value(); }

    T& value() & {
        assert(has_value());
        return this->value_;
    }
    const T& value() const& {
        assert(has_value());
        return this->value_;
    }
    T&& value() && {
        assert(has_value());
        return std::move(this->value_);
    }

    E& error() & {
        assert(!has_value());
        return this->error_;
    }
    const E& error() const& {
        assert(!has_value());
        return this->error_;
    }
    E&& error() && {
        assert(!has_value());
        return std::move(this->error_);
    }

    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    template <class U>
    T value_or(U&& fallback) const& {
        return has_value() ? value() : static_cast<T>(std::forward<U>(fallback));
    }
    template <class U>
    T value_or(U&& fallback) && {
        return has_value() ? std::move(*this).value() : static_cast<T>(std::forward<U>(fallback));
    }

    // Applies `f` to the value; an error passes through unchanged.
    template <class F>
    auto map(F&& f) && -> Result<std::invoke_result_t<F, T&&>, E> {
        using U = std::invoke_result_t<F, T&&>;
        if (!has_value()) return Unexpected<E>{std::move(*this).error()};
        if constexpr (std::is_void_v<U>) {
            std::invoke(std::forward<F>(f), std::move(*this).value());
            return {};
        } else {
            return std::invoke(std::forward<F>(f), std::move(*this).value());
        }
    }

    // Applies `f` to the error; a value passes through unchanged.
    template <class F>
    auto map_error(F&& f) && -> Result<T, std::invoke_result_t<F, E&&>> {
        using G = std::invoke_result_t<F, E&&>;
        if (has_value()) return Result<T, G>(std::in_place, std::move(*this).value());
        return Unexpected<G>{std::invoke(std::forward<F>(f), std::move(*this).error())};
    }

    // Chains a further fallible step that takes the value.
    template <class F>
    auto and_then(F&& f) && -> std::invoke_result_t<F, T&&> {
        if (!has_value()) return Unexpected<E>{std::move(*this).error()};
        return std::invoke(std::forward<F>(f), std::move(*this).value());
    }

    friend bool operator==(const Result& a, const Result& b) {
        if (a.has_value_ != b.has_value_) return false;
        return a.has_value_ ? a.value_ == b.value_ : a.error_ == b.error_;
    }
};

// Result<void, E>: success carries nothing. The error need not be default-constructible (a
// one-shot sender hands back the value it could not deliver as its error).
template <class E>
class [[nodiscard]] Result<void, E> : private detail::ValueOrError<detail::NoValue, E> {
    using Base = detail::ValueOrError<detail::NoValue, E>;

public:
    using value_type = void;
    using error_type = E;

    Result() : Base(std::in_place_index<0>) {}

    template <class G>
    requires std::is_constructible_v<E, G> Result(Unexpected<G> unexpected)  // NOLINT
        : Base(std::in_place_index<1>, std::move(unexpected.error)) {}

    bool has_value() const noexcept { return this->has_value_; }
    explicit operator bool() const noexcept { return has_value(); }
    void value() const { assert(has_value()); }

    E& error() & {
        assert(!has_value());
        return this->error_;
    }
    const E& error() const& {
        assert(!has_value());
        return this->error_;
    }
    E&& error() && {
        assert(!has_value());
        return std::move(this->error_);
    }

    template <class F>
    auto map_error(F&& f) && -> Result<void, std::invoke_result_t<F, E&&>> {
        using G = std::invoke_result_t<F, E&&>;
        if (has_value()) return {};
        return Unexpected<G>{std::invoke(std::forward<F>(f), std::move(this->error_))};
    }

    template <class F>
    auto and_then(F&& f) && -> std::invoke_result_t<F> {
        if (!has_value()) return Unexpected<E>{std::move(this->error_)};
        return std::invoke(std::forward<F>(f));
    }

    friend bool operator==(const Result& a, const Result& b) {
        if (a.has_value_ != b.has_value_) return false;
        return a.has_value_ || a.error_ == b.error_;
    }
};

// A success of Result<void, E>, for symmetry with Err at return sites.
struct OkType {
    template <class E>
    operator Result<void, E>() const {  // NOLINT
        return {};
    }
};
inline constexpr OkType Ok{};

}  // namespace ozmira_shared
