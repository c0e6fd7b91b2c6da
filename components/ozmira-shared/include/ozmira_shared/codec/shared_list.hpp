// A list whose copies share what they have in common: a record member for a large history that
// only grows at its end and is answered whole, again and again.
//
// The elements live in full chunks of `kChunk`, each frozen (immutable and shared by every copy),
// and one tail that each copy owns. Copying the list copies one pointer per full chunk and the
// tail, at most `kChunk` elements, whatever its length; a copy never sees what the original
// appends later. Appending never touches a frozen chunk. Erasing rebuilds the chunks (the rare
// road). As a record member it is a JSON array, read, written and described like `std::vector`
// (its codec is below, so only the records that use it include it).
//
// A copy may be read and destroyed on any thread while the original appends: the frozen chunks are
// never written again, and their counts are the shared pointers' own.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "ozmira_shared/codec/builtin.hpp"

namespace ozmira_shared::codec {

template <class T>
class SharedList {
public:
    using value_type = T;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = const T&;
    using const_reference = const T&;
    using allocator_type = std::allocator<T>;  // what its chunks use; a list to the descriptions
    static constexpr std::size_t kChunk = 256;

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = const T*;
        using reference = const T&;

        const_iterator() = default;
        reference operator*() const { return (*list_)[index_]; }
        pointer operator->() const { return &(*list_)[index_]; }
        const_iterator& operator++() {
            ++index_;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++index_;
            return before;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) {
            return a.index_ == b.index_;
        }

    private:
        friend class SharedList;
        const_iterator(const SharedList* list, std::size_t index) : list_(list), index_(index) {}
        const SharedList* list_ = nullptr;
        std::size_t index_ = 0;
    };
    using iterator = const_iterator;

    SharedList() = default;
    SharedList(std::initializer_list<T> items) {
        for (const auto& item : items) push_back(item);
    }

    std::size_t size() const { return chunks_.size() * kChunk + tail_.size(); }
    bool empty() const { return chunks_.empty() && tail_.empty(); }

    const T& operator[](std::size_t i) const {
        const std::size_t chunk = i / kChunk;
        return chunk < chunks_.size() ? (*chunks_[chunk])[i % kChunk]
                                      : tail_[i - chunks_.size() * kChunk];
    }
    const T& front() const { return (*this)[0]; }
    const T& back() const { return tail_.empty() ? chunks_.back()->back() : tail_.back(); }

    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

    // The new element stays writable, through the reference, until the next append: a full tail
    // is frozen only when the next element comes.
    template <class... A>
    T& emplace_back(A&&... args) {
        if (tail_.size() == kChunk) freeze_tail();
        return tail_.emplace_back(std::forward<A>(args)...);
    }
    void push_back(const T& item) { emplace_back(item); }
    void push_back(T&& item) { emplace_back(std::move(item)); }

    void reserve(std::size_t n) { chunks_.reserve(n / kChunk); }
    void clear() {
        chunks_.clear();
        tail_.clear();
    }

    // Drops every element `drop` takes, keeping the order of the others; how many it dropped.
    template <class P>
    std::size_t erase_if(P drop) {
        const std::size_t before = size();
        SharedList kept;
        for (const auto& chunk : chunks_)
            for (const auto& item : *chunk)
                if (!drop(item)) kept.push_back(item);
        for (auto& item : tail_)
            if (!drop(item)) kept.push_back(std::move(item));
        *this = std::move(kept);
        return before - size();
    }

    friend bool operator==(const SharedList& a, const SharedList& b) {
        if (a.size() != b.size()) return false;
        for (std::size_t c = 0; c < a.chunks_.size(); ++c)
            if (a.chunks_[c] != b.chunks_[c] && *a.chunks_[c] != *b.chunks_[c]) return false;
        return a.tail_ == b.tail_;
    }

private:
    void freeze_tail() {
        chunks_.push_back(std::make_shared<const std::vector<T>>(std::move(tail_)));
        tail_ = {};
        tail_.reserve(kChunk);
    }

    std::vector<std::shared_ptr<const std::vector<T>>> chunks_;  // each of exactly kChunk
    std::vector<T> tail_;                                        // at most kChunk
};

template <class T>
struct Codec<SharedList<T>> : detail::SequenceCodec<SharedList<T>> {};

}  // namespace ozmira_shared::codec
