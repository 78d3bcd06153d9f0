// IdMap and OrderedIdMap against the standard containers over seeded random operation sequences.
// Keys are drawn from small pools, so inserts, hits, misses and erases of present keys all come
// often; part of each pool is made to share home slots near the end of the table, so probe runs
// wrap around and erase's backward shift has to move members across the wrap.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "combat/idmap.hpp"

namespace vantrel {
namespace {

constexpr uint64_t GOLDEN = 0x9E3779B97F4A7C15ULL;

// The multiplicative inverse of an odd number modulo 2^64 (Newton's iteration).
constexpr uint64_t inverse(uint64_t a) {
  uint64_t x = a;
  for (int i = 0; i < 6; ++i) x *= 2 - a * x;
  return x;
}
static_assert(inverse(GOLDEN) * GOLDEN == 1);

// A key whose slot in a table of 2^bits slots is `slot`: the hash is the product's top bits.
int64_t key_for_slot(uint64_t slot, unsigned bits, uint64_t low) {
  const uint64_t product = (slot << (64 - bits)) | (low & ((uint64_t(1) << (64 - bits)) - 1));
  return static_cast<int64_t>(product * inverse(GOLDEN));
}

std::vector<int64_t> key_pool(std::mt19937_64& rng) {
  std::vector<int64_t> pool = {0, -1, 1, std::numeric_limits<int64_t>::min(),
                               std::numeric_limits<int64_t>::max()};
  const size_t plain = 2 + rng() % 40;
  for (size_t i = 0; i < plain; ++i) pool.push_back(static_cast<int64_t>(rng() % 1000) - 200);
  // Crowds on the last slots of the table sizes the sequences reach (16 to 128 slots).
  const unsigned bits = 4 + rng() % 4;
  const size_t crowd = 2 + rng() % 12;
  for (size_t i = 0; i < crowd; ++i)
    pool.push_back(key_for_slot((uint64_t(1) << bits) - 1 - rng() % 3, bits, rng()));
  return pool;
}

// A value that owns heap memory, so a lost or doubled move shows up under the sanitizers.
std::string value_of(uint64_t n) { return "value-" + std::to_string(n) + std::string(24, '.'); }

void expect_same(const IdMap<std::string>& map, const std::unordered_map<int64_t, std::string>& ref,
                 const std::vector<int64_t>& pool) {
  ASSERT_EQ(map.size(), ref.size());
  ASSERT_EQ(map.empty(), ref.empty());
  std::unordered_map<int64_t, int> visits;
  map.for_each([&](int64_t k, const std::string& v) {
    ++visits[k];
    auto it = ref.find(k);
    ASSERT_NE(it, ref.end()) << "stray key " << k;
    ASSERT_EQ(v, it->second) << "key " << k;
  });
  ASSERT_EQ(visits.size(), ref.size());
  for (const auto& [k, n] : visits) ASSERT_EQ(n, 1) << "key " << k << " visited twice";
  for (int64_t k : pool) {
    const std::string* found = map.find(k);
    ASSERT_EQ(found != nullptr, ref.contains(k)) << "key " << k;
    ASSERT_EQ(map.contains(k), ref.contains(k)) << "key " << k;
    if (found) {
      ASSERT_EQ(*found, ref.at(k));
    }
  }
}

TEST(IdMapProperty, AgreesWithUnorderedMap) {
  std::mt19937_64 rng(20240611);
  for (int seq = 0; seq < 3000; ++seq) {
    SCOPED_TRACE("sequence " + std::to_string(seq));
    const std::vector<int64_t> pool = key_pool(rng);
    IdMap<std::string> map;
    std::unordered_map<int64_t, std::string> ref;
    const int ops = 1 + static_cast<int>(rng() % 400);
    for (int op = 0; op < ops; ++op) {
      const int64_t k = pool[rng() % pool.size()];
      switch (rng() % 16) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 4: {  // insert or overwrite through operator[]
          const std::string v = value_of(rng());
          map[k] = v;
          ref[k] = v;
          break;
        }
        case 5:
        case 6: {  // operator[] as a read: inserts a default value when missing
          ASSERT_EQ(map[k], ref[k]);
          break;
        }
        case 7:
        case 8:
        case 9:
        case 10:
          ASSERT_EQ(map.erase(k), ref.erase(k) == 1) << "key " << k;
          ASSERT_NO_FATAL_FAILURE(expect_same(map, ref, pool));
          break;
        case 11: {  // change a value in place through find
          std::string* v = map.find(k);
          ASSERT_EQ(v != nullptr, ref.contains(k));
          if (v) *v = ref[k] = value_of(rng());
          break;
        }
        case 12: {
          const IdMap<std::string>& cmap = map;
          const std::string* v = cmap.find(k);
          ASSERT_EQ(v != nullptr, ref.contains(k));
          if (v) {
            ASSERT_EQ(*v, ref.at(k));
          }
          ASSERT_EQ(cmap.contains(k), ref.contains(k));
          break;
        }
        case 13:
          if (rng() % 8 == 0) {
            map.clear();
            ref.clear();
            ASSERT_NO_FATAL_FAILURE(expect_same(map, ref, pool));
          }
          break;
        default:
          ASSERT_EQ(map.size(), ref.size());
          ASSERT_EQ(map.empty(), ref.empty());
          break;
      }
    }
    ASSERT_NO_FATAL_FAILURE(expect_same(map, ref, pool));
    // A copy and a move keep every member.
    IdMap<std::string> copy = map;
    ASSERT_NO_FATAL_FAILURE(expect_same(copy, ref, pool));
    IdMap<std::string> moved = std::move(copy);
    ASSERT_NO_FATAL_FAILURE(expect_same(moved, ref, pool));
  }
}

TEST(IdMapProperty, OrderedIdMapKeepsFirstInsertionOrder) {
  std::mt19937_64 rng(7);
  for (int seq = 0; seq < 2000; ++seq) {
    SCOPED_TRACE("sequence " + std::to_string(seq));
    const std::vector<int64_t> pool = key_pool(rng);
    OrderedIdMap<std::string> map;
    std::vector<std::pair<int64_t, std::string>> ref;  // in order of first insertion
    auto ref_find = [&ref](int64_t k) -> std::string* {
      for (auto& [key, v] : ref)
        if (key == k) return &v;
      return nullptr;
    };
    const int ops = 1 + static_cast<int>(rng() % 200);
    for (int op = 0; op < ops; ++op) {
      const int64_t k = pool[rng() % pool.size()];
      switch (rng() % 4) {
        case 0: {
          const std::string v = value_of(rng());
          map[k] = v;
          if (std::string* r = ref_find(k))
            *r = v;
          else
            ref.emplace_back(k, v);
          break;
        }
        case 1: {
          const size_t at = map.slot(k);
          if (!ref_find(k)) ref.emplace_back(k, std::string());
          ASSERT_EQ(map.at_index(at).first, k);
          break;
        }
        case 2: {
          std::string* v = map.find(k);
          ASSERT_EQ(v != nullptr, ref_find(k) != nullptr);
          if (v) {
            ASSERT_EQ(*v, *ref_find(k));
          }
          break;
        }
        default: {
          ptrdiff_t want = -1;
          for (size_t i = 0; i < ref.size(); ++i)
            if (ref[i].first == k) want = static_cast<ptrdiff_t>(i);
          ASSERT_EQ(map.index_of(k), want);
          ASSERT_EQ(map.contains(k), want >= 0);
          break;
        }
      }
      ASSERT_EQ(map.size(), ref.size());
    }
    size_t i = 0;
    for (const auto& [k, v] : map) {
      ASSERT_LT(i, ref.size());
      ASSERT_EQ(k, ref[i].first);
      ASSERT_EQ(v, ref[i].second);
      ++i;
    }
    ASSERT_EQ(i, ref.size());
  }
}

}  // namespace
}  // namespace vantrel
