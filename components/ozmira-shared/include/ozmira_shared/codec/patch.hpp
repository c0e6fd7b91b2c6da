// A member of a partial update: left unchanged, cleared, or set to a value.
//
// A plain optional cannot tell "the sender said nothing" from "the sender asked for no value", and
// a partial update needs both. As a record member a `Patch<T>`:
//   - a missing key (or, in the array form, a missing trailing element) reads as absent;
//   - JSON null reads as clear;
//   - any other value is read as T and reads as set;
//   - is left out of a written object when absent, written as null when clear;
//   - is described to the front end as `name?: T | null`.
// Any other JSON type than T or null refuses the whole record, as for any member.
#pragma once

#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>

namespace ozmira_shared::codec {

template <class T>
class Patch {
public:
    using value_type = T;
    enum class State : std::uint8_t { absent, clear, set };

    Patch() = default;
    static Patch absent() { return Patch(); }
    static Patch clear() {
        Patch p;
        p.state_ = State::clear;
        return p;
    }
    static Patch set(T value) {
        Patch p;
        p.state_ = State::set;
        p.value_ = std::move(value);
        return p;
    }

    State state() const { return state_; }
    bool is_absent() const { return state_ == State::absent; }
    bool is_clear() const { return state_ == State::clear; }
    bool is_set() const { return state_ == State::set; }
    // The value; only when set.
    const T& value() const { return *value_; }

    // Applies the patch to a held optional value: absent leaves it, clear empties it, set
    // replaces it.
    void apply_to(std::optional<T>& target) const {
        if (state_ == State::clear)
            target.reset();
        else if (state_ == State::set)
            target = *value_;
    }

    // For readers: the value slot, the state made `set`.
    T& emplace() {
        state_ = State::set;
        return value_.emplace();
    }
    void make_clear() {
        state_ = State::clear;
        value_.reset();
    }

    friend bool operator==(const Patch&, const Patch&) = default;

private:
    State state_ = State::absent;
    std::optional<T> value_;
};

namespace detail {
template <class T>
struct is_patch : std::false_type {};
template <class T>
struct is_patch<Patch<T>> : std::true_type {};
}  // namespace detail

}  // namespace ozmira_shared::codec
