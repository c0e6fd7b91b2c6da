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
// Standard library only: the runtime-safety and subscription components that are also compiled
// to WebAssembly include this header. The default error type is the shared ApiError, declared
// here only by name so that this header stays free of it.
#pragma once

#include <cassert>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace ozmira_shared::error {
struct ApiError;
}

namespace ozmira_shared {

// The error half of a Result, spelled `Err(e)` at the return site.
template <class E>
struct Unexpected {
    E error;
};

template <class E>
Unexpected<std::decay_t<E>> Err(E&& error) {
    return Unexpected<std::decay_t<E>>{std::forward<E>(error)};
}

template <class T, class E = error::ApiError>
class [[nodiscard]] Result {
    static_assert(!std::is_reference_v<T> && !std::is_reference_v<E>);

public:
    using value_type = T;
    using error_type = E;

    // A default-constructed Result holds a default T, as std::expected does.
    Result() requires std::is_default_constructible_v<T> : state_(std::in_place_index<0>) {}

    // The requires-clause keeps copies and moves of a Result away from this constructor; the
    // forwarding-reference check of clang-tidy 14 reads only enable_if constraints.
    // NOLINTBEGIN(bugprone-forwarding-reference-overload)
    template <class U = T>
    requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::remove_cvref_t<U>, Result> &&
             !std::is_same_v<std::remove_cvref_t<U>, std::in_place_t>) Result(U&& value)
        : state_(std::in_place_index<0>, std::forward<U>(value)) {}
    // NOLINTEND(bugprone-forwarding-reference-overload)

    template <class G>
    requires std::is_constructible_v<E, G> Result(Unexpected<G> unexpected)  // NOLINT
        : state_(std::in_place_index<1>, std::move(unexpected.error)) {}

    template <class... Args>
    explicit Result(std::in_place_t, Args&&... args)
        : state_(std::in_place_index<0>, std::forward<Args>(args)...) {}

    bool has_value() const noexcept { return state_.index() == 0; }
    explicit operator bool() const noexcept { return has_value(); }

    T& value() & {
        assert(has_value());
        return std::get<0>(state_);
    }
    const T& value() const& {
        assert(has_value());
        return std::get<0>(state_);
    }
    T&& value() && {
        assert(has_value());
        return std::get<0>(std::move(state_));
    }

    E& error() & {
        assert(!has_value());
        return std::get<1>(state_);
    }
    const E& error() const& {
        assert(!has_value());
        return std::get<1>(state_);
    }
    E&& error() && {
        assert(!has_value());
        return std::get<1>(std::move(state_));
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

    friend bool operator==(const Result& a, const Result& b) { return a.state_ == b.state_; }

private:
    std::variant<T, E> state_;
};

// Result<void, E>: success carries nothing. The error need not be default-constructible (a
// one-shot sender hands back the value it could not deliver as its error).
template <class E>
class [[nodiscard]] Result<void, E> {
public:
    using value_type = void;
    using error_type = E;

    Result() = default;

    template <class G>
    requires std::is_constructible_v<E, G> Result(Unexpected<G> unexpected)  // NOLINT
        : error_(std::in_place, std::move(unexpected.error)) {}

    bool has_value() const noexcept { return !error_.has_value(); }
    explicit operator bool() const noexcept { return has_value(); }
    void value() const { assert(has_value()); }

    E& error() & {
        assert(!has_value());
        return *error_;
    }
    const E& error() const& {
        assert(!has_value());
        return *error_;
    }
    E&& error() && {
        assert(!has_value());
        return std::move(*error_);
    }

    template <class F>
    auto map_error(F&& f) && -> Result<void, std::invoke_result_t<F, E&&>> {
        using G = std::invoke_result_t<F, E&&>;
        if (has_value()) return {};
        return Unexpected<G>{std::invoke(std::forward<F>(f), std::move(*error_))};
    }

    template <class F>
    auto and_then(F&& f) && -> std::invoke_result_t<F> {
        if (!has_value()) return Unexpected<E>{std::move(*error_)};
        return std::invoke(std::forward<F>(f));
    }

    friend bool operator==(const Result& a, const Result& b) { return a.error_ == b.error_; }

private:
    std::optional<E> error_;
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
