#pragma once
// The streaming pages' web server: four transparent pages (damage table, field boss timers, buffs
// and cooldowns, ping) that streaming software shows over the game, and "/data.json", the hub's
// state record they poll twice a second. Listens on 127.0.0.1 only, on the thread "obs", each
// connection answered on a worker of its own.

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/log.hpp"
#include "shell/kinds.hpp"
#include "shell/settings.hpp"

namespace vantrel::obs_server {

inline constexpr int PORT = 18732;
inline constexpr std::array<std::string_view, 4> PAGES = {"meter", "zamanlayici", "buff", "ping"};
// Workers serving connections at once; more connections wait for one to come free.
inline constexpr size_t MAX_WORKERS = 1024;

// The hub's state record as JSON for a view (LIVE, or AREA for the current area's total).
using StateFn = std::function<Json(ViewKind view)>;

class Server {
 public:
  virtual ~Server() = default;
  virtual int port() const = 0;
};

// Binds 127.0.0.1:`port` (0: any free port) and serves until the returned server is destroyed,
// which waits for the threads to end. Logs "OBS katmanı: http://127.0.0.1:{port}/meter", or on
// failure "OBS sunucusu açılamadı (port {port}): {e}" and gives nothing.
std::unique_ptr<Server> start(StateFn state, int port = PORT, LogFn log = {});

// The page text of one of PAGES; nothing for another name.
std::optional<std::string> page_html(std::string_view name);
// The page for any other address: links to the four pages.
std::string not_found_html();
// The data document: the state with "i18n" (the pages' texts) and "classes" (class display
// names) in the current language.
Json data_document(Json state);
// The document as UTF-8 JSON, non-ASCII as it is, a number JSON cannot hold as its text.
std::string dump_data(const Json& doc);

}  // namespace vantrel::obs_server
