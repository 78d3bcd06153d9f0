// The overlay's record line in the head and the class rank line of the own detail view, from
// the records and the history the hub keeps.

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <filesystem>

#include "platform/fake/clock.hpp"
#include "platform/fake/credentials.hpp"
#include "shell/i18n.hpp"
#include "support/files.hpp"
#include "ui/overlay.hpp"

namespace vantrel {
namespace {

// Checks two lines that compare the current fight with stored results. A test puts those results
// into the hub, builds the overlay, feeds a fight through hub events and calls tick() to redraw,
// since timers are off; drawn() and drawn_start() then search the texts on the canvas.
constexpr double T0 = 1'760'000'000;
constexpr int64_t ME = 100, BOSS_E = 500, BOSS = 2900001;

class OverlayRecord : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::make_temp_dir("overlay-record");
    hub_ = std::make_unique<Hub>(dir_, LogFn{}, false, false, std::make_shared<FakeClock>(T0));
  }
  void TearDown() override {
    ov_.reset();
    hub_.reset();
    set_lang("tr");
    std::filesystem::remove_all(dir_);
  }

  Overlay& overlay() {
    if (!ov_) {
      OverlayConfig cfg;
      cfg.status = [] { return std::string("st_listening"); };
      cfg.settings_path = dir_ / "ayarlar.json";
      cfg.protector = std::make_shared<FakeCredentialProtector>();
      cfg.timers = false;
      cfg.updates = false;
      cfg.pointer_inside = [] { return false; };
      cfg.clock = std::make_shared<FakeClock>(T0);
      ov_ = std::make_unique<Overlay>(*hub_, cfg);
      // Comes after construction, so a language the constructor may set cannot replace English.
      set_lang("en");
    }
    return *ov_;
  }
  // 12,000 DPS of the own Gladiator against the boss over 10 s.
  void fight() {
    hub_->on_event(PlayerInfo{ME, "Sena", true, 1001}, T0);
    hub_->on_event(Spawn{BOSS_E, BOSS, 10'000'000, 10'000'000}, T0);
    // Two hits of 60,000 ten seconds apart: 120,000 / 10 = 12,000 per second.
    for (double at : {T0 + 1, T0 + 11}) {
      Hit h;
      h.actor = ME;
      h.target = BOSS_E;
      h.skill = 11020000;
      h.damage = 60'000;
      hub_->on_event(h, at);
    }
  }
  bool drawn(const std::string& text) {
    for (const Item& it : overlay().canvas().items())
      if (it.text == text) return true;
    return false;
  }
  bool drawn_start(const std::string& text) {
    for (const Item& it : overlay().canvas().items())
      if (it.text.rfind(text, 0) == 0) return true;
    return false;
  }
  // Clicks the middle of the row with real mouse events, so the row must already have been drawn
  // by a tick. Stops at the first item with the tag and fails the test if there is none.
  void click_row(int64_t id) {
    for (const Item& it : overlay().canvas().items()) {
      if (it.tag() != "row:" + std::to_string(id)) continue;
      const QPointF p((it.bbox[0] + it.bbox[2]) / 2, (it.bbox[1] + it.bbox[3]) / 2);
      for (auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent e(type, p, p + QPointF(overlay().pos()), Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                      Qt::NoModifier);
        QApplication::sendEvent(&overlay(), &e);
      }
      return;
    }
    ADD_FAILURE() << "no row " << id;
  }

  std::filesystem::path dir_;
  std::unique_ptr<Hub> hub_;
  std::unique_ptr<Overlay> ov_;
};

TEST_F(OverlayRecord, TheHeadShowsTheStandingRecordOrThatThisFightBeatsIt) {
  struct Case {
    double stored;
    std::string line;
  };
  // The fight's 12,000 beats the stored 10,000 but stays below 15,000, which gives one case for
  // each wording.
  for (const Case& c :
       {Case{10'000, "▲ new record · was 10.0K"}, Case{15'000, "your best 15.0K"}}) {
    SCOPED_TRACE(c.line);
    // Each case needs a fresh folder and hub, or the record of the previous one would still count.
    TearDown();
    SetUp();
    hub_->records().submit("Sena", BOSS, "Vorath the Ironclad", c.stored, 1, 60, true);
    overlay();
    fight();
    overlay().tick();
    EXPECT_TRUE(drawn(c.line));
  }
  // Without a stored record there is no line.
  TearDown();
  SetUp();
  overlay();
  fight();
  overlay().tick();
  EXPECT_FALSE(drawn("your best 12.0K"));
}

TEST_F(OverlayRecord, TheOwnDetailShowsTheClassRank) {
  // Three of these five values lie below the fight's 12,000, and 3 / 5 gives the 60th percentile.
  for (double d : {8'000.0, 9'000.0, 11'000.0, 13'000.0, 20'000.0})
    hub_->history().add("Eski", BOSS, "Vorath the Ironclad", d, 1, 60, true, T0 - 3600,
                        "Gladiator");
  overlay();
  fight();
  overlay().tick();
  // Cut to the panel's width at its end.
  const std::string line = "Class rank: 60th percentile · among 5 Gladiator seen";
  // The line belongs to the detail view, so it must be absent until the own row is clicked.
  EXPECT_FALSE(drawn_start(line));
  click_row(ME);
  ASSERT_EQ(overlay().detail(), ME);
  overlay().tick();
  EXPECT_TRUE(drawn_start(line));
}

}  // namespace
}  // namespace vantrel
