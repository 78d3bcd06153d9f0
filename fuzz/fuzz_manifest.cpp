// Release manifest bytes -> the manifest as the updater reads it -> its signed text and the
// signature check. Nothing may crash; a manifest always has a text version and the product page;
// a version is never both newer and older than another; a signed text, when there is one, names
// the product and the received version; the check holds only under the key that signed it.
#include <cstdint>
#include <string>
#include <string_view>

#include "online/updater.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantrel;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto info = parse_manifest(body, size % 2 ? "en" : "tr");
  // Version texts from raw bytes compare consistently.
  const std::string_view a = body.substr(0, size / 2), b = body.substr(size / 2);
  const ReleaseInfo ra{Json{{"version", std::string(a)}}};
  const ReleaseInfo rb{Json{{"version", std::string(b)}}};
  if (newer(ra, b) && newer(rb, a)) __builtin_trap();
  if (version_key(a).empty() || version_key(a).size() > 3) __builtin_trap();
  if (!info) return 0;
  if (!info->data["version"].is_string() || info->page() != product_page()) __builtin_trap();
  if (!info->data["notes"].is_string()) __builtin_trap();
  if (auto text = signed_text(*info)) {
    if (text->rfind("vantrel|" + info->version() + "|", 0) != 0) __builtin_trap();
  }
  // A key of full order whose secret half the fuzzer does not use: nothing may pass under it.
  // The identity key (small order) may pass, as the rules allow; it is only run through.
  static const std::string rfc_key =
      "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
  if (verify_manifest(*info, rfc_key)) __builtin_trap();
  verify_manifest(*info, "0100000000000000000000000000000000000000000000000000000000000000");
  if (size >= 96) ed25519_verify({data, 32}, {data + 96, size - 96}, {data + 32, 64});
  return 0;
}
