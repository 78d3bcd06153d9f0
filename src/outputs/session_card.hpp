#pragma once
// The session summary as a PNG card in the result cards' look: the character, eight tiles, the
// best boss fight, the latest dungeon runs and the bosses killed, photographed by the browser.

#include <filesystem>
#include <string>

#include "outputs/cards.hpp"
#include "trackers/session.hpp"

namespace vantrel::session_card {

inline constexpr int BASE_HEIGHT = 380;
inline constexpr size_t RUN_ROWS = 6;
inline constexpr size_t CHIPS = 12;

// 380, + 60 + 40 per run (six at most) with runs, + 110 when bosses were killed.
int card_height(const SessionView& v);
cards::Page build_html(const SessionView& v, const std::string& char_name);

// Into `out_dir` (made absolute and created) as "%Y%m%d_%H%M%S_oturum.png" of `now` in local
// time. Blocks for the browser: callers run it on a worker.
cards::Made render(const SessionView& v, const std::string& char_name,
                   const std::filesystem::path& out_dir, double now, bool to_clipboard = true,
                   const cards::BrowserEnv& env = {});

}  // namespace vantrel::session_card
