#pragma once
// The LZ4 block format (no frame header), decoded to an exactly declared size.

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantrel {

// No block decodes to more than this many bytes per byte of its own.
inline constexpr size_t LZ4_MAX_RATIO = 255;

class LZ4Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws LZ4Error with the texts of the wire contract ("literal tasti", "gecersiz ofset", ...).
std::vector<uint8_t> decompress(std::span<const uint8_t> block, size_t size);

// Same decoder into a caller's buffer (resized to `size`), so hot paths can reuse storage.
void decompress_into(std::span<const uint8_t> block, size_t size, std::vector<uint8_t>& out);

// Non-throwing form for callers that reuse one buffer for blocks of varying size: on success the
// first `size` bytes of `out` are the plain bytes; `out` is grown when needed and never shrunk, so
// its spare room is not cleared again on the next call. On failure returns false and, when
// `error` is given, stores the error text there.
bool decompress_keep(std::span<const uint8_t> block, size_t size, std::vector<uint8_t>& out,
                     std::string* error = nullptr);

}  // namespace vantrel
