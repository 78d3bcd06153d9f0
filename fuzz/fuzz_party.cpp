// The publisher's two answers: bytes up to the first NUL are a search answer, the rest a detail
// answer. Nothing may crash; every hit's cleaned name equals the name asked for; an entry always
// has the keys of a cache entry and survives the cache file's text unchanged.
#include <cstdint>
#include <cstring>
#include <string>

#include "online/party.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantrel;
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const size_t cut = all.find('\0');
  const std::string_view search = all.substr(0, cut);
  const std::string_view detail = cut == std::string_view::npos ? "" : all.substr(cut + 1);
  for (const char* name : {"Ayse", "Kılıççı", ""}) {
    const auto hits = parse_search_hits(search, name);
    for (const auto& h : hits) {
      if (name_key(clean_name(h.item["name"].get<std::string>())) != name_key(name))
        __builtin_trap();
      PartyMemberInfo e = build_entry(h, detail, "eu", hits.size() > 1, 1.5);
      for (const char* key : {"name", "server", "server_id", "cls", "level", "cp", "ilvl", "race",
                              "region", "ambiguous", "at"})
        if (!e.data.contains(key)) __builtin_trap();
      const std::string text = e.data.dump(1, ' ', false, Json::error_handler_t::replace);
      Json back = Json::parse(text, nullptr, false);
      if (back.is_discarded()) __builtin_trap();
      if (back.dump(1, ' ', false, Json::error_handler_t::replace) != text) __builtin_trap();
      e.cp();
      e.level();
      e.server();
    }
  }
  return 0;
}
