// Game data file bytes through the loader: unpacking, JSON reading and table building for each
// of the four files. The first input byte picks the file (low two bits) and whether the rest is
// the stored file as it is, or JSON text that is packed here first so the fuzzer works on the
// text of a ".gz" file too. A small text limit keeps unpacking bombs cheap and checks the limit.

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "combat/gamedata.hpp"

namespace {

constexpr size_t LIMIT = size_t(1) << 20;
constexpr const char* FILES[] = {"oyun_verisi.json.gz", "buffs.json.gz", "maps.json",
                                 "servers.json"};

std::string gzip(std::string_view text) {
  z_stream zs{};
  if (deflateInit2(&zs, 1, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) abort();
  std::string out(deflateBound(&zs, text.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  if (deflate(&zs, Z_FINISH) != Z_STREAM_END) abort();
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantrel;
  if (size == 0) return 0;
  const std::string_view file = FILES[data[0] & 3];
  const bool pack_here = (data[0] & 4) != 0;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const bool gz = file.ends_with(".gz");

  if (!pack_here || !gz) {
    DataFileParse r = parse_data_file(file, rest, LIMIT);
    if (!r.error.empty() && r.entries != 0) abort();
    if (r.entries > LIMIT) abort();  // an entry takes bytes of the text
    return 0;
  }
  // The text itself, packed: only its JSON decides, and the limit is exact.
  const std::string packed = gzip(rest);
  DataFileParse r = parse_data_file(file, packed, LIMIT);
  const bool valid = nlohmann::json::accept(rest);
  if (rest.size() > LIMIT && (r.entries != 0 || r.error.empty())) abort();
  if (rest.size() <= LIMIT && valid != r.error.empty()) abort();
  if (r.entries > rest.size()) abort();
  // A text limit one byte short refuses the same file.
  if (!rest.empty() && rest.size() <= LIMIT) {
    DataFileParse cut = parse_data_file(file, packed, rest.size() - 1);
    if (cut.entries != 0 || cut.error.empty()) abort();
  }
  return 0;
}
