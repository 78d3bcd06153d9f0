#pragma once
// Result cards: a 960-pixel-wide PNG of one fight's damage table for pasting into chats, laid out
// as a page and photographed by a headless Chromium-family browser of the machine, written to
// "kartlar" and optionally put on the clipboard.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "combat/views.hpp"
#include "platform/log.hpp"
#include "platform/platform.hpp"

namespace vantrel::cards {

inline constexpr int W = 960;
inline constexpr int ROW = 50;
inline constexpr int MAX_ROWS = 8;
inline constexpr double BROWSER_LIMIT_SEC = 40;

inline constexpr std::string_view NO_BROWSER = "Edge ya da Chrome bulunamadı";
inline constexpr std::string_view NO_CARD_DATA = "Kart için dövüş verisi yok";
inline constexpr std::string_view NOT_MADE = "Kart oluşturulamadı";

// The record line of a card: this fight set a record (`prev`, the beaten best, when there was
// one), or the standing best.
struct CardRecord {
  bool is_new = false;
  std::optional<double> prev;  // is_new only
  double best = 0;             // standing record only
};

struct Page {
  std::string html;
  int height = 0;
};

// 240 + rows × 50 + 180 when the featured row has skills + 40, with at most eight rows.
int card_height(const FightSnapshot& snap);
Page build_html(const FightSnapshot& snap, const std::optional<CardRecord>& record);

// How a card reaches the browser and the clipboard.
struct BrowserEnv {
  LogFn log;
  std::string search_path;  // PATH the browser is looked for on; the process's when empty
  // The user the browser runs as while the program runs as root: none means no such user, and
  // the browser then runs without its sandbox.
  std::function<std::optional<DesktopUser>()> desktop_user = vantrel::desktop_user;
};

struct Made {
  std::filesystem::path path;
  std::string error;            // the card failed
  std::string clipboard_error;  // made, but not put on the clipboard
  bool ok() const { return error.empty(); }
};

// The card of `snap` into `out_dir` (made absolute and created) under the fight's file name.
Made render(const std::optional<FightSnapshot>& snap, const std::filesystem::path& out_dir,
            const std::optional<CardRecord>& record, bool to_clipboard = true,
            const BrowserEnv& env = {});
// A page photographed at `width` × `height` into `out`, in a temporary folder of its own that is
// removed afterwards. Blocks for the browser, at most BROWSER_LIMIT_SEC.
Made screenshot(const std::string& page, int height, const std::filesystem::path& out,
                bool to_clipboard = false, int width = W, const BrowserEnv& env = {});
// The PNG on the clipboard (the platform's image clipboard); a failure is logged.
ClipboardResult copy_image(const std::filesystem::path& png, const LogFn& log = {});

}  // namespace vantrel::cards
