// Box<T>: an optional nested message kept on the heap. Absent is a null pointer, so an unset field
// costs one pointer and a message may hold a field of its own type; copies are deep, moves take the
// pointer.
#pragma once

#include <memory>

namespace tessaro::adapters::cqg::webapi::wire {

template <class T>
class Box {
public:
    Box() noexcept = default;
    Box(const Box& other) : value_(other.value_ ? std::make_unique<T>(*other.value_) : nullptr) {}
    Box(Box&&) noexcept = default;
    Box& operator=(const Box& other) {
        if (this != &other) value_ = other.value_ ? std::make_unique<T>(*other.value_) : nullptr;
        return *this;
    }
    Box& operator=(Box&&) noexcept = default;
    ~Box() = default;

    [[nodiscard]] bool has_value() const noexcept { return value_ != nullptr; }
    explicit operator bool() const noexcept { return has_value(); }

    // The value; only when present.
    T& operator*() noexcept { return *value_; }
    const T& operator*() const noexcept { return *value_; }
    T* operator->() noexcept { return value_.get(); }
    const T* operator->() const noexcept { return value_.get(); }

    // Sets a fresh default value (dropping any present one) and returns it.
    T& emplace() {
        value_ = std::make_unique<T>();
        return *value_;
    }
    // The present value, or a fresh default one set first: what a merge writes into.
    T& get_or_emplace() {
        if (!value_) value_ = std::make_unique<T>();
        return *value_;
    }
    void reset() noexcept { value_.reset(); }

private:
    std::unique_ptr<T> value_;
};

}  // namespace tessaro::adapters::cqg::webapi::wire
