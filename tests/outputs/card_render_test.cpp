/*
 * Covers the card paths that need no real screenshot: rendering that must fail without leaving
 * files behind, and the hand-over of a finished image to the installed clipboard function. The
 * browser is hidden by pointing the search path at a folder that does not exist.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "outputs/card_fight.hpp"
#include "outputs/cards.hpp"
#include "support/files.hpp"

namespace vantrel {
namespace {

using test::fight;

TEST(CardRender, NoBrowserOrNoDataFailsBeforeAnythingIsWritten) {
  const auto dir = test::make_temp_dir("card-none");
  cards::BrowserEnv env;
  env.search_path = (dir / "bos").string();  // a PATH with no browser on it
  cards::Made m = cards::render(fight(3, 1), dir / "kartlar", std::nullopt, true, env);
  EXPECT_EQ(m.error, cards::NO_BROWSER);
  // With both the browser and the fight missing, the browser error wins, so that check has to come
  // before the one for data.
  m = cards::render(std::nullopt, dir / "kartlar", std::nullopt, true, env);
  EXPECT_EQ(m.error, cards::NO_BROWSER);
  EXPECT_EQ(cards::screenshot("<p>x</p>", 100, dir / "x.png", false, 960, env).error,
            cards::NO_BROWSER);
  EXPECT_FALSE(std::filesystem::exists(dir / "kartlar"));
  EXPECT_FALSE(std::filesystem::exists(dir / "x.png"));

  // The data error can be reached only where a browser is found, so this part runs just on such
  // machines. A missing fight and a fight without rows must give the same error.
  if (find_browser()) {
    for (const auto& empty : {std::optional<FightSnapshot>{}, std::optional(fight(0, 0))})
      EXPECT_EQ(cards::render(empty, dir / "kartlar", std::nullopt).error, cards::NO_CARD_DATA);
    EXPECT_FALSE(std::filesystem::exists(dir / "kartlar"));
  }
  std::filesystem::remove_all(dir);
}

TEST(CardClipboard, TheWindowsCopyIsUsedWhileItIsInstalled) {
  std::vector<std::filesystem::path> asked;
  set_image_clipboard([&](const std::filesystem::path& p) {
    asked.push_back(p);
    return ClipboardResult{false, "meşgul"};
  });
  std::vector<std::string> lines;
  ClipboardResult r = cards::copy_image("/tmp/o'brien/kart.png",
                                        [&](std::string_view s) { lines.emplace_back(s); });
  // The installed function is shared state and holds a reference to the local list. It is taken
  // out before the checks, since a failing ASSERT would leave the test early.
  set_image_clipboard({});
  EXPECT_FALSE(r.ok);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], "/tmp/o'brien/kart.png");
  EXPECT_EQ(lines, std::vector<std::string>{"Pano: meşgul"});
}

}  // namespace
}  // namespace vantrel
