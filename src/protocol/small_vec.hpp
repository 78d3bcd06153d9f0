#pragma once
// A short list of integers that lives inside its owner: a hit's extra values are a handful or
// none, and a decoder that fills one allocates nothing. A longer list, which the wire allows
// but no message seen so far carries, moves to the heap.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

namespace vantrel {

template <class T, size_t N>
class SmallVec {
 public:
  using value_type = T;
  using iterator = T*;
  using const_iterator = const T*;
  using size_type = size_t;

  SmallVec() = default;
  SmallVec(std::initializer_list<T> items) { assign(items.begin(), items.end()); }
  SmallVec(const std::vector<T>& items) { assign(items.data(), items.data() + items.size()); }
  SmallVec(const SmallVec& o) { assign(o.begin(), o.end()); }
  SmallVec& operator=(const SmallVec& o) {
    if (this != &o) assign(o.begin(), o.end());
    return *this;
  }
  SmallVec(SmallVec&& o) noexcept { take(o); }
  SmallVec& operator=(SmallVec&& o) noexcept {
    if (this != &o) take(o);
    return *this;
  }
  SmallVec& operator=(std::initializer_list<T> items) {
    assign(items.begin(), items.end());
    return *this;
  }
  SmallVec& operator=(const std::vector<T>& items) {
    assign(items.data(), items.data() + items.size());
    return *this;
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  size_t capacity() const { return heap_ ? cap_ : N; }
  T* data() { return heap_ ? heap_.get() : small_; }
  const T* data() const { return heap_ ? heap_.get() : small_; }
  T* begin() { return data(); }
  T* end() { return data() + size_; }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size_; }
  T& operator[](size_t i) { return data()[i]; }
  const T& operator[](size_t i) const { return data()[i]; }

  // Keeps any heap storage, so a reused list allocates at most once.
  void clear() { size_ = 0; }
  void reserve(size_t n) {
    if (n <= capacity()) return;
    auto bigger = std::make_unique<T[]>(n);
    std::copy(begin(), end(), bigger.get());
    heap_ = std::move(bigger);
    cap_ = n;
  }
  // Makes the list `n` long with unspecified values, to be written through the pointer.
  T* resize_for_overwrite(size_t n) {
    reserve(n);
    size_ = n;
    return data();
  }
  void push_back(const T& v) {
    if (size_ == capacity()) reserve(capacity() * 2);
    data()[size_++] = v;
  }

  friend bool operator==(const SmallVec& a, const SmallVec& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }
  friend bool operator==(const SmallVec& a, const std::vector<T>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  // Takes o's heap storage, or copies its inline values; o is left empty.
  void take(SmallVec& o) noexcept {
    if (o.heap_) {
      heap_ = std::move(o.heap_);
      cap_ = o.cap_;
    } else {
      heap_.reset();
      cap_ = 0;
      std::copy(o.small_, o.small_ + o.size_, small_);
    }
    size_ = o.size_;
    o.cap_ = 0;
    o.size_ = 0;
  }
  void assign(const T* from, const T* to) {
    size_ = 0;
    reserve(static_cast<size_t>(to - from));
    std::copy(from, to, data());
    size_ = static_cast<size_t>(to - from);
  }

  T small_[N] = {};
  std::unique_ptr<T[]> heap_;
  size_t cap_ = 0;
  size_t size_ = 0;
};

}  // namespace vantrel
