#pragma once
// Hash maps keyed by game numbers (entities, skill keys). The meter touches several of them per
// event, so they are open-addressing tables in one flat array instead of node-based maps.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace vantrel {

// Unordered map from int64_t to V: linear probing, power-of-two capacity, at most half full,
// erase by backward shift (no tombstones). V must be default-constructible and movable.
template <class V>
class IdMap {
 public:
  struct Slot {
    int64_t key = 0;
    V value{};
    bool used = false;
  };

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  V* find(int64_t key) {
    if (slots_.empty()) return nullptr;
    for (size_t i = home(key);; i = (i + 1) & mask_) {
      Slot& s = slots_[i];
      if (!s.used) return nullptr;
      if (s.key == key) return &s.value;
    }
  }
  const V* find(int64_t key) const { return const_cast<IdMap*>(this)->find(key); }
  bool contains(int64_t key) const { return find(key) != nullptr; }

  // The value for `key`, inserted default-constructed when missing.
  V& operator[](int64_t key) {
    if ((size_ + 1) * 2 > slots_.size()) grow();
    size_t i = home(key);
    for (;; i = (i + 1) & mask_) {
      Slot& s = slots_[i];
      if (!s.used) break;
      if (s.key == key) return s.value;
    }
    Slot& s = slots_[i];
    s.key = key;
    s.used = true;
    ++size_;
    return s.value;
  }

  bool erase(int64_t key) {
    if (slots_.empty()) return false;
    size_t i = home(key);
    for (;; i = (i + 1) & mask_) {
      if (!slots_[i].used) return false;
      if (slots_[i].key == key) break;
    }
    // Shift later members of the probe run back so lookups never meet a hole before them.
    size_t hole = i;
    for (size_t j = (i + 1) & mask_; slots_[j].used; j = (j + 1) & mask_) {
      size_t h = home(slots_[j].key);
      bool movable = hole <= j ? (h <= hole || h > j) : (h <= hole && h > j);
      if (movable) {
        slots_[hole] = std::move(slots_[j]);
        hole = j;
      }
    }
    slots_[hole] = Slot{};
    --size_;
    return true;
  }

  void clear() {
    slots_.clear();
    mask_ = 0;
    shift_ = 63;
    size_ = 0;
  }

  // Calls f(key, value) for every member, in no particular order.
  template <class F>
  void for_each(F&& f) const {
    for (const Slot& s : slots_)
      if (s.used) f(s.key, s.value);
  }

 private:
  size_t home(int64_t key) const {
    // Fibonacci hashing: the high bits of the product are well mixed even for round codes.
    return static_cast<size_t>((static_cast<uint64_t>(key) * 0x9E3779B97F4A7C15ULL) >> shift_);
  }

  void grow() {
    std::vector<Slot> old = std::move(slots_);
    size_t cap = old.empty() ? 16 : old.size() * 2;
    slots_.assign(cap, Slot{});
    mask_ = cap - 1;
    shift_ = 64 - static_cast<unsigned>(__builtin_ctzll(cap));
    size_ = 0;
    for (Slot& s : old)
      if (s.used) (*this)[s.key] = std::move(s.value);
  }

  std::vector<Slot> slots_;
  size_t mask_ = 0;
  unsigned shift_ = 63;
  size_t size_ = 0;
};

class IdSet {
 public:
  bool contains(int64_t key) const { return map_.contains(key); }
  void insert(int64_t key) { map_[key]; }
  bool erase(int64_t key) { return map_.erase(key); }
  void clear() { map_.clear(); }
  size_t size() const { return map_.size(); }
  bool empty() const { return map_.empty(); }
  template <class F>
  void for_each(F&& f) const {
    map_.for_each([&](int64_t k, const Empty&) { f(k); });
  }

 private:
  struct Empty {};
  IdMap<Empty> map_;
};

// Map from int64_t to V that iterates in insertion order; no erase. Views rely on the order
// (actors in order of appearance, ties in sorting keep first-met order).
template <class V>
class OrderedIdMap {
 public:
  using Item = std::pair<int64_t, V>;

  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }
  auto begin() { return items_.begin(); }
  auto end() { return items_.end(); }
  const Item& at_index(size_t i) const { return items_[i]; }
  // The value at a position given by `slot`; positions never change.
  V& value_at(size_t i) { return items_[i].second; }

  V* find(int64_t key) {
    const uint32_t* i = index_.find(key);
    return i ? &items_[*i - 1].second : nullptr;
  }
  const V* find(int64_t key) const { return const_cast<OrderedIdMap*>(this)->find(key); }
  bool contains(int64_t key) const { return index_.contains(key); }
  // Position of `key` in insertion order, or -1.
  ptrdiff_t index_of(int64_t key) const {
    const uint32_t* i = index_.find(key);
    return i ? static_cast<ptrdiff_t>(*i) - 1 : -1;
  }

  // The value for `key`, appended default-constructed when missing. The reference stays valid
  // until the next insertion.
  V& operator[](int64_t key) { return items_[slot(key)].second; }
  // Like operator[], but gives the position.
  size_t slot(int64_t key) {
    uint32_t& i = index_[key];  // position + 1; 0 when just inserted
    if (i == 0) {
      items_.emplace_back(key, V{});
      i = static_cast<uint32_t>(items_.size());
    }
    return i - 1;
  }

 private:
  std::vector<Item> items_;
  IdMap<uint32_t> index_;
};

}  // namespace vantrel
