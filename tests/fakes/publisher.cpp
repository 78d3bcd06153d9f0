/*
 * Answers a character search and a character detail request from a list that tests fill with add.
 * Each of the two servers has one route, whose handler picks the decoded query parameters apart,
 * scans the list under the mutex and builds the JSON reply. A search with no match is still a 200
 * with an empty list, while an unknown character in the detail request is a 404. The region has to
 * match exactly in both.
 */
#include "fakes/publisher.hpp"

#include <algorithm>
#include <cctype>

namespace vantrel::fakes {
namespace {

using OJson = nlohmann::ordered_json;

// Undoes query escaping: '+' becomes a space and "%41" becomes "A". A '%' with fewer than two
// characters after it is kept as it is.
std::string decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Walks the items between '&' signs: for key "b" in "a=1&b=2" the first item fails, pos becomes 4
// and the second gives "2". The first match wins, an item without '=' is skipped, and a missing
// key gives the same empty string as an empty value.
std::string param(const std::string& query, std::string_view key) {
  size_t pos = 0;
  while (pos <= query.size()) {
    size_t amp = std::min(query.find('&', pos), query.size());
    std::string_view item(query.data() + pos, amp - pos);
    size_t eq = item.find('=');
    if (eq != std::string_view::npos && item.substr(0, eq) == key)
      return decode(item.substr(eq + 1));
    pos = amp + 1;
  }
  return {};
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

FakePublisher::FakePublisher() : FakePublisher(Options{}) {}

FakePublisher::FakePublisher(Options options)
    : search_(FakeHttpsServer::Options{{"localhost"}, {"127.0.0.1"}, options.search_port, true}),
      detail_(FakeHttpsServer::Options{{"localhost"}, {"127.0.0.1"}, options.detail_port, true}) {
  // The handlers hold `this`, so the object must stay at one address; its mutex already rules out
  // copying and moving.
  search_.route("GET", "/aion2global/search/v2/character",
                [this](const RecordedRequest& r) { return find(r); });
  detail_.route("GET", "/api/character/info", [this](const RecordedRequest& r) { return info(r); });
}

void FakePublisher::add(FakeCharacter c) {
  std::lock_guard lock(mu_);
  chars_.push_back(std::move(c));
}

FakeReply FakePublisher::find(const RecordedRequest& req) {
  const std::string keyword = param(req.query, "keyword");
  const std::string region = param(req.query, "region");
  OJson list = OJson::array();
  std::lock_guard lock(mu_);
  for (const auto& c : chars_) {
    // An empty keyword has to be caught here, because find would report it at position 0 of every
    // name.
    if (c.region != region || keyword.empty()) continue;
    // Lower-casing works byte by byte and keeps the length, so the offset also fits the original
    // name and the tags wrap its own spelling: "ali" in "Alice" gives "<strong>Ali</strong>ce".
    const size_t at = lower(c.name).find(lower(keyword));
    if (at == std::string::npos) continue;
    const std::string tagged = c.name.substr(0, at) + "<strong>" +
                               c.name.substr(at, keyword.size()) + "</strong>" +
                               c.name.substr(at + keyword.size());
    list.push_back(OJson{{"characterId", c.character_id},
                         {"name", tagged},
                         {"serverId", c.server_id},
                         {"serverName", c.server_name},
                         {"level", c.level}});
  }
  return FakeReply{200, OJson{{"list", list}, {"total", list.size()}}.dump()};
}

FakeReply FakePublisher::info(const RecordedRequest& req) {
  const std::string id = param(req.query, "characterId");
  const std::string server = param(req.query, "serverId");
  const std::string region = param(req.query, "region");
  std::lock_guard lock(mu_);
  for (const auto& c : chars_) {
    // The stored id still has its escapes and the query value was decoded once, so both are
    // compared decoded. A client that escapes the id again sends "%253D" for "%3D" and gets the
    // 404.
    if (decode(c.character_id) != id || std::to_string(c.server_id) != server || c.region != region)
      continue;
    OJson profile{{"characterName", c.name},
                  {"serverName", c.server_name},
                  {"className", c.cls},
                  {"characterLevel", c.level},
                  {"raceName", c.race}};
    if (c.cp) profile["combatPower"] = c.cp;
    OJson stats = OJson::array();
    stats.push_back(OJson{{"type", "Attack"}, {"value", 1200}});
    // An item level of 0 leaves the entry out altogether, so the list then holds only the attack
    // value.
    if (c.item_level) stats.push_back(OJson{{"type", "ItemLevel"}, {"value", c.item_level}});
    return FakeReply{200, OJson{{"profile", profile}, {"stat", {{"statList", stats}}}}.dump()};
  }
  return FakeReply{404, R"({"message":"not found"})"};
}

}  // namespace vantrel::fakes
