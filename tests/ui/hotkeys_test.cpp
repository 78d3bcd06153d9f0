// Combination texts, the bindings laid over the defaults, and the hotkey service's registration,
// delivery, failures and stop, on a scripted keyboard. The X server's grabs: desktop_keys_test.

#include "ui/hotkeys.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "shell/i18n.hpp"
#include "shell/json.hpp"
#include "ui/scripted_keys.hpp"

namespace vantrel {
namespace {

using namespace std::chrono_literals;

// Short names for the modifier bits, which the tests OR together into the masks they expect, such
// as C | A for Ctrl+Alt.
constexpr uint32_t C = MOD_CONTROL, A = MOD_ALT, S = MOD_SHIFT;

TEST(Parse, CombinationTexts) {
  struct Case {
    const char* text;
    std::optional<Combo> want;
  };
  // Key codes are the capital's or digit's character code, so "l" and "L" both give 76, while
  // function keys count up from F1 = 112: F12 is 111 + 12 = 123 and F24, the highest accepted, is
  // 135. Modifiers may come in any order, after the key or twice, but at least one is required, so
  // "L" and "F5" alone fail. An empty part between or beside plus signs makes the whole text
  // invalid.
  const Case cases[] = {
      {"ctrl + alt + l", Combo{C | A, 76}},
      {"Ctrl+Alt+L", Combo{C | A, 'L'}},
      {"CTRL+ALT+L", Combo{C | A, 'L'}},
      {"Ctrl+F12", Combo{C, 123}},
      {"Ctrl+A+B", Combo{C, 66}},  // the last key counts
      {"Shift+Alt+Ctrl+9", Combo{C | A | S, '9'}},
      {"L+Alt", Combo{A, 'L'}},
      {"F1+Ctrl", Combo{C, 112}},
      {"Ctrl+Shift+F24", Combo{C | S, 135}},
      {"Ctrl+f01", Combo{C, 112}},
      {"Ctrl+F", Combo{C, 'F'}},  // a single letter, not a function key
      {"Alt+0", Combo{A, '0'}},
      {"Ctrl+Ctrl+K", Combo{C, 'K'}},
      {"Alt+F25", std::nullopt},
      {"Ctrl+F0", std::nullopt},
      {"Ctrl+F99999999999999999999", std::nullopt},
      {"L", std::nullopt},
      {"F5", std::nullopt},
      {"Ctrl+Alt", std::nullopt},
      {"Ctrl++L", std::nullopt},
      {"Ctrl+L+", std::nullopt},
      {"+Ctrl+L", std::nullopt},
      {"Ctrl+Num1", std::nullopt},
      {"Ctrl+Delete", std::nullopt},
      {"Ctrl+ş", std::nullopt},
      {"Ctrl+Alt+LL", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = parse(c.text);
    // Compared before the fields, so a text wrongly accepted or refused fails here without reading
    // an empty optional.
    EXPECT_EQ(got.has_value(), c.want.has_value());
    if (got && c.want) {
      EXPECT_EQ(got->mods, c.want->mods);
      EXPECT_EQ(got->vk, c.want->vk);
    }
  }
}

TEST(Parse, TheBuiltInTextsNameTheirKeys) {
  // One letter for each default in its order: lock, hide, reset, card. Reordering DEFAULTS means
  // reordering this string too.
  const char* keys = "LHRK";
  ASSERT_EQ(DEFAULTS.size(), 4u);
  for (size_t i = 0; i < DEFAULTS.size(); ++i)
    EXPECT_EQ(parse(DEFAULTS[i].second), (Combo{C | A, uint32_t(keys[i])})) << DEFAULTS[i].second;
}

TEST(Bindings, TheSettingIsLaidOverTheDefaultsInTheirOrder) {
  EXPECT_EQ(merged_bindings(Json()), DEFAULTS);
  // One entry of each sort: "hide" replaces its default in place, "card" is not a string and so
  // keeps Ctrl+Alt+K, and the unknown "extra" goes after the defaults.
  const Json setting = {{"extra", "Ctrl+1"}, {"hide", "Ctrl+Shift+H"}, {"card", 5}};
  EXPECT_EQ(merged_bindings(setting), (Bindings{{"lock", "Ctrl+Alt+L"},
                                                {"hide", "Ctrl+Shift+H"},
                                                {"reset", "Ctrl+Alt+R"},
                                                {"card", "Ctrl+Alt+K"},
                                                {"extra", "Ctrl+1"}}));
}

// Waits for `cond` with a generous limit.
bool eventually(const std::function<bool()>& cond) {
  // 500 tries 10 ms apart give at least five seconds, but a condition that already holds returns
  // at once.
  for (int i = 0; i < 500; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(10ms);
  }
  // One more look, since the condition may have come true during the last sleep.
  return cond();
}

// Runs the service against a scripted keyboard and records what it reports. The callbacks may run
// on another thread than the test, so the recorders and the readers both lock mu_, and the readers
// return copies.
class HotkeysTest : public ::testing::Test {
 protected:
  LogFn log() {
    return [this](std::string_view line) {
      std::lock_guard lock(mu_);
      log_.emplace_back(line);
    };
  }
  std::vector<std::string> logged() {
    std::lock_guard lock(mu_);
    return log_;
  }
  Hotkeys::Callback record() {
    return [this](const std::string& action) {
      // Thrown before the action is recorded, so a failing reset leaves no entry in actions_.
      if (action == "reset" && throw_on_reset_) throw std::runtime_error("sıfırlanamadı");
      std::lock_guard lock(mu_);
      actions_.push_back(action);
    };
  }
  std::vector<std::string> actions() {
    std::lock_guard lock(mu_);
    return actions_;
  }

  // A fixture member, so it outlives the Hotkeys objects that the test bodies create on its
  // opener.
  test::ScriptedKeyboard keys_;
  // Read without mu_, so a test sets it before it sends the reset press.
  bool throw_on_reset_ = false;
  std::mutex mu_;
  std::vector<std::string> log_, actions_;
};

TEST_F(HotkeysTest, RegistersEveryBindingAndDeliversItsPresses) {
  Hotkeys hk(DEFAULTS, record(), log(), keys_.opener());
  ASSERT_TRUE(hk.wait_ready(10));
  EXPECT_EQ(hk.ok(), DEFAULTS);
  EXPECT_TRUE(hk.failed().empty());
  EXPECT_EQ(hk.key_of("lock"), "Ctrl+Alt+L");
  EXPECT_EQ(hk.unavailable(), std::nullopt);
  // Identifiers count up from 10 in binding order; every grab asks for no repeats.
  auto grabbed = keys_.grabbed();
  ASSERT_EQ(grabbed.size(), 4u);
  for (size_t i = 0; i < grabbed.size(); ++i) {
    EXPECT_EQ(grabbed[i].first, FIRST_HOTKEY_ID + int(i));
    EXPECT_EQ(grabbed[i].second.mods, C | A | MOD_NOREPEAT);
  }

  keys_.press({C | A, 'H'});
  keys_.press({C | A, 'L'});
  keys_.press({C | S, 'L'});  // not one of them
  // Pressed after the unbound combination: once "card" has arrived as the third action, the press
  // before it was passed over and not merely late.
  keys_.press({C | A, 'K'});
  EXPECT_TRUE(eventually([&] { return actions().size() == 3; }));
  EXPECT_EQ(actions(), (std::vector<std::string>{"hide", "lock", "card"}));
  EXPECT_TRUE(logged().empty());

  hk.stop();
  EXPECT_TRUE(keys_.grabbed().empty());  // released with the service
}

TEST_F(HotkeysTest, AKeyThatCannotBeHadIsReportedOnceAndTheOthersStillWork) {
  // Two ways to fail: Ctrl+Alt+H parses but is already held, while "Ctrl++X" has an empty part and
  // never becomes a combination. Both are reported in binding order with their original text,
  // joined in a single log line.
  keys_.take({C | A, 'H'});
  Bindings b = DEFAULTS;
  b.emplace_back("extra", "Ctrl++X");
  Hotkeys hk(b, record(), log(), keys_.opener());
  ASSERT_TRUE(hk.wait_ready(10));
  EXPECT_EQ(hk.failed(), (std::vector<std::string>{"Ctrl+Alt+H", "Ctrl++X"}));
  EXPECT_EQ(hk.ok(),
            (Bindings{{"lock", "Ctrl+Alt+L"}, {"reset", "Ctrl+Alt+R"}, {"card", "Ctrl+Alt+K"}}));
  EXPECT_EQ(hk.key_of("hide"), std::nullopt);
  EXPECT_EQ(logged(), (std::vector<std::string>{"Kısayol alınamadı: Ctrl+Alt+H, Ctrl++X"}));

  // An error in the callback is logged and the next press still arrives.
  throw_on_reset_ = true;
  keys_.press({C | A, 'R'});
  keys_.press({C | A, 'L'});
  keys_.press({C | A, 'K'});
  EXPECT_TRUE(eventually([&] { return actions().size() == 2; }));
  EXPECT_EQ(actions(), (std::vector<std::string>{"lock", "card"}));
  // The first line is the registration failure from above. Reset was pressed before the two
  // recorded actions, so its error is in the log by now.
  auto lines = logged();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "Kısayol hatası: std::runtime_error: sıfırlanamadı");
}

TEST_F(HotkeysTest, StopEndsTheServiceAlsoWhileItIsStillRegistering) {
  // Keeps the service inside registration, so that stop() is called before it is ready.
  keys_.hold_registration();
  auto hk = std::make_unique<Hotkeys>(DEFAULTS, record(), log(), keys_.opener());
  ASSERT_TRUE(eventually([&] { return keys_.registering(); }));
  EXPECT_FALSE(hk->ready());
  // The release has to come from a second thread, because stop() blocks this one until
  // registration ends. The 50 ms delay gives stop() time to be waiting first.
  std::thread let_go([&] {
    std::this_thread::sleep_for(50ms);
    keys_.release_registration();
  });
  hk->stop();  // returns once registration ended and the wait saw the stop
  let_go.join();
  // A stopped service still counts as ready, so nobody waiting for readiness is left hanging, and
  // the keys it had grabbed are given back.
  EXPECT_TRUE(hk->ready());
  EXPECT_TRUE(keys_.grabbed().empty());
  hk.reset();
}

TEST_F(HotkeysTest, WithoutADesktopItSaysUnavailableOnce) {
  // The expected log lines stay Turkish even with English set; unavailable_text() is what follows
  // the language.
  set_lang("en");
  for (auto [why, line, text] : {
           std::tuple{NoDesktop::wayland_only,
                      "Kısayollar kullanılamıyor: Wayland oturumunda X11 (XWayland) yok",
                      "Global hotkeys are unavailable: a Wayland session without X11 (XWayland)"},
           std::tuple{NoDesktop::no_display, "Kısayollar kullanılamıyor: ekran yok",
                      "Global hotkeys are unavailable: no display"},
           std::tuple{NoDesktop::unreachable,
                      "Kısayollar kullanılamıyor: :7 ekranına bağlanılamıyor",
                      "Global hotkeys are unavailable: cannot connect to display :7"},
       }) {
    // Needs no lock: the previous round's service ended with its loop body.
    log_.clear();
    // The opener returns no grabber, just the reason. The display name is filled in for all three
    // reasons, but it appears in the texts for unreachable alone. The capture is written why = why
    // because a structured binding cannot be captured by plain name before C++20.
    Hotkeys hk(DEFAULTS, record(), log(), [why = why] {
      KeyGrabberOpen o;
      o.why = why;
      o.display = ":7";
      return o;
    });
    ASSERT_TRUE(hk.wait_ready(10));
    EXPECT_EQ(hk.unavailable(), why);
    EXPECT_EQ(hk.unavailable_text(), text);
    EXPECT_TRUE(hk.ok().empty());
    EXPECT_TRUE(hk.failed().empty());
    // Stopped before the log is read, so a second line written at shutdown would be caught too.
    hk.stop();
    EXPECT_EQ(logged(), std::vector<std::string>{line});
  }
  // The language outlasts this test, so it is set to Turkish for those that run after it in the
  // same process.
  set_lang("tr");
}

}  // namespace
}  // namespace vantrel
