// Fixed-capacity first-in-first-out window stored inline: appending and trimming never
// allocate, which std::deque cannot promise.
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <iterator>

namespace orvalis {

template <class T, std::size_t Capacity>
class RollingWindow {
  static_assert(Capacity > 0);

 public:
  // Walks oldest to newest; wraps with a compare rather than a division per step.
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = const T&;

    const_iterator() = default;
    reference operator*() const { return items_[slot_]; }
    const_iterator& operator++() {
      if (++slot_ == Capacity) slot_ = 0;
      ++walked_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      return a.walked_ == b.walked_;
    }

   private:
    friend class RollingWindow;
    const_iterator(const T* items, std::size_t slot, std::size_t walked)
        : items_(items), slot_(slot), walked_(walked) {}
    const T* items_ = nullptr;
    std::size_t slot_ = 0;
    std::size_t walked_ = 0;
  };

  static constexpr std::size_t capacity() noexcept { return Capacity; }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }

  // Oldest first: [0] is the front.
  const T& operator[](std::size_t i) const noexcept {
    assert(i < size_);
    return items_[wrap(head_ + i)];
  }
  const T& front() const noexcept { return (*this)[0]; }
  const T& back() const noexcept { return (*this)[size_ - 1]; }

  // Precondition: size() < capacity().
  void push_back(const T& value) noexcept {
    assert(size_ < Capacity);
    items_[wrap(head_ + size_)] = value;
    ++size_;
  }

  void pop_front() noexcept {
    assert(size_ > 0);
    head_ = wrap(head_ + 1);
    --size_;
  }

  const_iterator begin() const noexcept { return {items_.data(), head_, 0}; }
  const_iterator end() const noexcept { return {items_.data(), head_, size_}; }

 private:
  // For i < 2 * Capacity, the only values that ever reach it.
  static std::size_t wrap(std::size_t i) noexcept { return i < Capacity ? i : i - Capacity; }

  std::array<T, Capacity> items_{};
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

}  // namespace orvalis
