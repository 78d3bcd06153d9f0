#pragma once
// Integers in outside bytes (packets, capture files, frames, messages): every read and write
// names its byte order. At run time each is one unaligned load or store and, where the order
// differs from the machine's, one byte swap; in constant expressions it goes byte by byte.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace vantrel {

namespace bytes_detail {

template <class T>
constexpr T swap(T v) {
  if constexpr (sizeof(T) == 1) {
    return v;
  } else if constexpr (sizeof(T) == 2) {
    return __builtin_bswap16(v);
  } else if constexpr (sizeof(T) == 4) {
    return __builtin_bswap32(v);
  } else {
    return __builtin_bswap64(v);
  }
}

template <class T, std::endian Order>
constexpr T load(const uint8_t* p) {
  static_assert(std::is_unsigned_v<T>);
  if (std::is_constant_evaluated()) {
    T v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) {
      const size_t k = Order == std::endian::big ? i : sizeof(T) - 1 - i;
      v = T(T(v << 8) | p[k]);
    }
    return v;
  }
  T v;
  std::memcpy(&v, p, sizeof v);
  return Order == std::endian::native ? v : swap(v);
}

template <class T, std::endian Order>
constexpr void store(uint8_t* p, T v) {
  static_assert(std::is_unsigned_v<T>);
  if (std::is_constant_evaluated()) {
    for (size_t i = 0; i < sizeof(T); ++i) {
      const size_t k = Order == std::endian::big ? sizeof(T) - 1 - i : i;
      p[k] = uint8_t(v >> (8 * i));
    }
    return;
  }
  if (Order != std::endian::native) v = swap(v);
  std::memcpy(p, &v, sizeof v);
}

}  // namespace bytes_detail

constexpr uint16_t load_le16(const uint8_t* p) {
  return bytes_detail::load<uint16_t, std::endian::little>(p);
}
constexpr uint32_t load_le32(const uint8_t* p) {
  return bytes_detail::load<uint32_t, std::endian::little>(p);
}
constexpr uint64_t load_le64(const uint8_t* p) {
  return bytes_detail::load<uint64_t, std::endian::little>(p);
}
constexpr uint16_t load_be16(const uint8_t* p) {
  return bytes_detail::load<uint16_t, std::endian::big>(p);
}
constexpr uint32_t load_be32(const uint8_t* p) {
  return bytes_detail::load<uint32_t, std::endian::big>(p);
}
constexpr uint64_t load_be64(const uint8_t* p) {
  return bytes_detail::load<uint64_t, std::endian::big>(p);
}
// The three bytes at p, lowest first.
constexpr uint32_t load_le24(const uint8_t* p) {
  return uint32_t(load_le16(p)) | uint32_t(p[2]) << 16;
}
// Files whose byte order is told by their header.
constexpr uint16_t load16(const uint8_t* p, bool big_endian) {
  return big_endian ? load_be16(p) : load_le16(p);
}
constexpr uint32_t load32(const uint8_t* p, bool big_endian) {
  return big_endian ? load_be32(p) : load_le32(p);
}

constexpr void store_le16(uint8_t* p, uint16_t v) {
  bytes_detail::store<uint16_t, std::endian::little>(p, v);
}
constexpr void store_le32(uint8_t* p, uint32_t v) {
  bytes_detail::store<uint32_t, std::endian::little>(p, v);
}
constexpr void store_le64(uint8_t* p, uint64_t v) {
  bytes_detail::store<uint64_t, std::endian::little>(p, v);
}
constexpr void store_be16(uint8_t* p, uint16_t v) {
  bytes_detail::store<uint16_t, std::endian::big>(p, v);
}
constexpr void store_be32(uint8_t* p, uint32_t v) {
  bytes_detail::store<uint32_t, std::endian::big>(p, v);
}
constexpr void store_be64(uint8_t* p, uint64_t v) {
  bytes_detail::store<uint64_t, std::endian::big>(p, v);
}

// A port or address field of a socket structure, which holds its bytes in network order.
template <class Field>
uint16_t load_net16(const Field& f) {
  static_assert(sizeof(Field) == 2);
  return load_be16(reinterpret_cast<const uint8_t*>(&f));
}
template <class Field>
void store_net16(Field& f, uint16_t v) {
  static_assert(sizeof(Field) == 2);
  store_be16(reinterpret_cast<uint8_t*>(&f), v);
}

}  // namespace vantrel
