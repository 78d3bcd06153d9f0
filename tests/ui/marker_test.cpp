// The capture marker: the marker file's lines for every kind of answer, the marker key's choice
// among its candidates and what a press does with and without an interface, and the marker
// dialog on the offscreen platform (answers, recent names, keys, focus given back).

#include "ui/marker.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QScreen>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <thread>

#include "shell/i18n.hpp"
#include "shell/json.hpp"
#include "support/files.hpp"
#include "ui/marker_dialog.hpp"
#include "ui/scripted_keys.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The quarter second has an exact binary form, so the sums T + 1 and T + 2 compare equal without a
// tolerance, and the written stamp ends in exactly .250.
constexpr double T = 1'760'000'000.25;  // 08:53:20 UTC

// Marks are written in local time: the tests pin it to UTC.
class Utc : public ::testing::Test {
 protected:
  // The old TZ value is copied into a string before setenv, because the pointer from getenv may no
  // longer be valid once the environment changes. tzset then makes the C library take up the new
  // zone.
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    if (tz) saved_tz_ = tz;
    setenv("TZ", "UTC", 1);
    tzset();
    dir_ = test::make_temp_dir("marker");
  }
  // Undoes what outlives a test in the process: the zone, the language and the temp directory. The
  // language goes back to Turkish because other tests compare Turkish log lines and notes without
  // setting it themselves.
  void TearDown() override {
    if (saved_tz_)
      setenv("TZ", saved_tz_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
    set_lang("tr");
    fs::remove_all(dir_);
  }
  // getline drops the newline, so lines compared through this helper are written without the "\n"
  // that marker_line itself returns.
  std::vector<std::string> lines() const {
    std::istringstream in(test::slurp(file()));
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  fs::path file() const { return dir_ / "20251009_085320.isaret.txt"; }

  // Empty means TZ was not set at all, in which case TearDown removes the variable rather than
  // setting it to an empty string.
  std::optional<std::string> saved_tz_;
  fs::path dir_;
};

using MarkerLine = Utc;

// A line has seven tab-separated fields: epoch seconds with three decimals, number, local time,
// kind, item, quantity, result. Since tabs and line breaks delimit fields and lines, each one
// inside an answer becomes a space and the ends are trimmed: "boss\r\ndüştü" keeps two spaces, one
// for each character. The default answer leaves the last four fields blank but keeps their tabs,
// while an "other" answer without an item still writes its quantity.
TEST_F(MarkerLine, EveryKindOfAnswer) {
  struct Case {
    int64_t n;
    MarkAnswer answer;
    const char* want;
  };
  const Case cases[] = {
      {3, {}, "1760000000.250\t3\t08:53:20\t\t\t\t\n"},
      {1,
       {"gather", "Demir Cevheri", 12, ""},
       "1760000000.250\t1\t08:53:20\tgather\tDemir Cevheri\t12\t\n"},
      {2,
       {"craft", "  Kılıç\tUcu\n", 1, "great"},
       "1760000000.250\t2\t08:53:20\tcraft\tKılıç Ucu\t1\tgreat\n"},
      {4, {"craft", "İksir", 3, "fail"}, "1760000000.250\t4\t08:53:20\tcraft\tİksir\t3\tfail\n"},
      {5, {"other", "", 1, ""}, "1760000000.250\t5\t08:53:20\tother\t\t1\t\n"},
      {6,
       {"other", "boss\r\ndüştü", 2, "  "},
       "1760000000.250\t6\t08:53:20\tother\tboss  düştü\t2\t\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(marker_line(T, c.n, c.answer), c.want);
  // A whole second still gets its three decimals, and leaving the answer out gives the same blank
  // fields as an empty one.
  EXPECT_EQ(marker_line(1'760'000'000.0, 1), "1760000000.000\t1\t08:53:20\t\t\t\t\n");
}

// Each candidate holds its key twice, as a combination to grab and as the text reported to the
// user. The two must agree, or the log would announce a key that does nothing.
TEST(MarkerCandidates, TheirTextsNameTheirKeys) {
  for (const auto& [text, combo] : CANDIDATES) EXPECT_EQ(parse(text), combo) << text;
}

// Polls for about five seconds at most (500 tries, 10 ms apart) and returns as soon as the
// condition holds. Qt events are processed between tries, because the dialog's delayed steps need
// them and no event loop is running here.
bool eventually(const std::function<bool()>& cond) {
  for (int i = 0; i < 500; ++i) {
    if (cond()) return true;
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(10ms);
  }
  // One last look, since the condition may have come true during the final sleep.
  return cond();
}

class MarkerKey : public Utc {
 protected:
  LogFn log() {
    return [this](std::string_view line) {
      std::lock_guard lock(mu_);
      log_.emplace_back(line);
    };
  }
  // Returns a copy made under the lock, so a test can compare it while more lines may still be
  // arriving.
  std::vector<std::string> logged() {
    std::lock_guard lock(mu_);
    return log_;
  }
  // The lambda and the opener refer to members of the fixture, so a marker built from these must
  // not outlive it. The tests keep their markers as locals, which are destroyed before the fixture
  // is.
  MarkerHotkey::Deps deps() {
    MarkerHotkey::Deps d;
    d.clock = clock_;
    d.open = keys_.opener();
    d.beep = [this] { ++beeps_; };
    return d;
  }

  // Each wall-clock reading moves time on by one second, starting with T + 1. The stamps in the
  // file therefore also show how often the clock was read: presses stamped 1, 2 and 3 seconds
  // after T mean one reading per press. Sleeping returns at once, so nothing here waits in real
  // time.
  struct Stepping : Clock {
    std::atomic<double> t{T};
    double wall() override { return t = t + 1; }
    double monotonic() override { return 0; }
    bool sleep_until(double, std::stop_token) override { return true; }
  };
  std::shared_ptr<Stepping> clock_ = std::make_shared<Stepping>();
  test::ScriptedKeyboard keys_;
  std::atomic<int> beeps_{0};
  std::mutex mu_;
  std::vector<std::string> log_;
};

TEST_F(MarkerKey, WithoutAnInterfaceEveryPressWritesAnUnansweredLine) {
  std::mutex m;
  std::optional<std::string> ready;
  MarkerHotkey marker(
      file().string(), {}, log(),
      [&](const std::string& k) {
        std::lock_guard lock(m);
        ready = k;
      },
      deps());
  // The key is not necessarily grabbed when the constructor returns, so wait for its name before
  // pressing anything.
  ASSERT_TRUE(eventually([&] { return marker.key_name().has_value(); }));
  EXPECT_EQ(marker.key_name(), "Ctrl+Shift+M");
  {
    std::lock_guard lock(m);
    EXPECT_EQ(ready, "Ctrl+Shift+M");
  }
  ASSERT_EQ(keys_.grabbed().size(), 1u);
  EXPECT_EQ(keys_.grabbed()[0].first, 1);
  // The grab asks for no auto-repeat, so holding the key down should not produce a row of marks.
  // The presses below are sent without that flag.
  EXPECT_EQ(keys_.grabbed()[0].second, (Combo{MOD_CONTROL | MOD_SHIFT | MOD_NOREPEAT, 'M'}));

  for (int i = 0; i < 3; ++i) keys_.press({MOD_CONTROL | MOD_SHIFT, 'M'});
  ASSERT_TRUE(eventually([&] { return lines().size() == 3; }));
  EXPECT_EQ(lines(), (std::vector<std::string>{"1760000001.250\t1\t08:53:21\t\t\t\t",
                                               "1760000002.250\t2\t08:53:22\t\t\t\t",
                                               "1760000003.250\t3\t08:53:23\t\t\t\t"}));
  EXPECT_EQ(beeps_, 3);
  EXPECT_EQ(marker.count(), 3);
  // The ready message is the only log line: marks that are written successfully add nothing to the
  // log.
  EXPECT_EQ(logged(), std::vector<std::string>{"İşaret kısayolu hazır: Ctrl+Shift+M"});
}

// The callback's return value decides who writes. True means the interface has taken the mark and
// will write the line later, so the file must not even exist yet; false makes the marker write an
// unanswered line itself.
TEST_F(MarkerKey, TheInterfaceThatAsksWritesTheLineItselfAndOneThatDeclinesDoesNot) {
  std::mutex m;
  std::vector<std::pair<int64_t, double>> asked;
  bool answer = true;
  MarkerHotkey marker(
      file().string(),
      [&](int64_t n, double ts) {
        std::lock_guard lock(m);
        asked.emplace_back(n, ts);
        return answer;
      },
      log(), {}, deps());
  ASSERT_TRUE(eventually([&] { return marker.key_name().has_value(); }));
  keys_.press({MOD_CONTROL | MOD_SHIFT, 'M'});
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(m);
    return asked.size() == 1;
  }));
  EXPECT_FALSE(fs::exists(file()));
  {
    std::lock_guard lock(m);
    EXPECT_EQ(asked[0], std::make_pair(int64_t(1), T + 1));
    // Changed under the same lock the callback holds while reading it.
    answer = false;
  }
  keys_.press({MOD_CONTROL | MOD_SHIFT, 'M'});
  ASSERT_TRUE(eventually([&] { return lines().size() == 1; }));
  // The first mark used up number 1 although no line was written for it here, so the declined one
  // is number 2. Numbers follow presses, not lines.
  EXPECT_EQ(lines()[0], "1760000002.250\t2\t08:53:22\t\t\t\t");
  // The press the interface took beeps as well as the one it declined.
  EXPECT_EQ(beeps_, 2);
}

TEST_F(MarkerKey, TakenCandidatesAreSkippedAndWithNoneFreeThereAreNoMarks) {
  // With the first candidate taken by another program, the marker moves on to the next one in the
  // list instead of giving up.
  keys_.take({MOD_CONTROL | MOD_SHIFT, 'M'});
  {
    MarkerHotkey marker(file().string(), {}, log(), {}, deps());
    ASSERT_TRUE(eventually([&] { return marker.key_name().has_value(); }));
    EXPECT_EQ(marker.key_name(), "Ctrl+Alt+M");
  }
  keys_.take({MOD_CONTROL | MOD_ALT, 'M'});
  keys_.take({MOD_CONTROL | MOD_SHIFT, 120});
  keys_.take({MOD_CONTROL, 123});
  // Removes the first marker's ready line, which would otherwise satisfy the wait below before the
  // second marker has reported anything.
  log_.clear();
  MarkerHotkey marker(
      file().string(), {}, log(), [](const std::string&) { ADD_FAILURE() << "no key was free"; },
      deps());
  ASSERT_TRUE(eventually([&] { return !logged().empty(); }));
  EXPECT_EQ(logged(), std::vector<std::string>{
                          "İşaret kısayolu alınamadı: hepsi başka programlarda kullanılıyor"});
  EXPECT_EQ(marker.key_name(), std::nullopt);
}

TEST_F(MarkerKey, WithoutADesktopOrAWritableFileItSaysSo) {
  auto d = deps();
  d.open = [] {
    KeyGrabberOpen o;
    o.why = NoDesktop::wayland_only;
    return o;
  };
  {
    // The folder "yok" is never created, so writing has to fail with the system's own error text.
    // The missing desktop only costs the hotkey: write can still be called directly, and it
    // reports its failure through the log instead of throwing.
    MarkerHotkey marker((dir_ / "yok" / "x.isaret.txt").string(), {}, log(), {}, d);
    ASSERT_TRUE(eventually([&] { return !logged().empty(); }));
    EXPECT_EQ(logged(),
              std::vector<std::string>{
                  "İşaret kısayolu kullanılamıyor: Wayland oturumunda X11 (XWayland) yok"});
    marker.write(T, 1);
  }
  EXPECT_EQ(logged().back(), "İşaret yazılamadı: No such file or directory");
}

// ---- The dialog

class Dialog : public Utc {
 protected:
  void SetUp() override {
    Utc::SetUp();
    // Frameless like the overlay, so its frame is its geometry.
    owner_ = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::FramelessWindowHint);
    owner_->setGeometry(60, 200, 360, 300);
    // This marker is only used for its write method. Its opener returns an empty result, so no key
    // is grabbed, and its log function is empty.
    writer_ = std::make_unique<MarkerHotkey>(
        file().string(), MarkerHotkey::MarkFn{}, LogFn{}, MarkerHotkey::ReadyFn{},
        MarkerHotkey::Deps{nullptr, [] { return KeyGrabberOpen{}; }, [] {}});
  }
  // The dialog goes first because its callbacks use the writer and the fixture. If it has already
  // destroyed itself, the QPointer is null and the delete does nothing.
  void TearDown() override {
    delete dialog_;
    owner_.reset();
    Utc::TearDown();
  }

  // Every dialog gets the same time T, so the lines it writes differ only in number and answers.
  // The host reports 4242 as the window that had the keyboard and records each activation request.
  // Only the newest dialog is tracked, so a test saves or skips one before it opens the next.
  MarkerDialog& open(int64_t n = 1) {
    MarkerDialogHost host;
    host.settings = &settings_;
    host.save = [this] { ++saves_; };
    host.note = [this](std::string s) { notes_.push_back(std::move(s)); };
    host.owner = owner_.get();
    host.scale = scale_;
    host.foreground = [] { return std::optional<uint64_t>(4242); };
    host.activate = [this](uint64_t w) {
      activated_.push_back(w);
      return true;
    };
    done_ = false;
    dialog_ = new MarkerDialog(
        host, n, T,
        [this](double ts, int64_t num, const MarkAnswer& a) { writer_->write(ts, num, a); },
        [this] { done_ = true; });
    return *dialog_;
  }
  // The event is delivered straight to the given widget, so the tests do not depend on the
  // offscreen platform giving it the focus.
  void key(QWidget* to, int k) {
    QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
    QApplication::sendEvent(to, &press);
  }
  void type(const std::string& item, const std::string& qty = "1") {
    dialog_->item_entry()->setText(QString::fromStdString(item));
    dialog_->quantity_entry()->setText(QString::fromStdString(qty));
  }
  Json recent(const std::string& kind) { return settings_.snapshot()["marker_recent"][kind]; }

  Settings settings_;
  std::unique_ptr<QWidget> owner_;
  std::unique_ptr<MarkerHotkey> writer_;
  QPointer<MarkerDialog> dialog_;
  double scale_ = 1.0;
  int saves_ = 0;
  std::vector<std::string> notes_;
  std::vector<uint64_t> activated_;
  bool done_ = false;
};

TEST_F(Dialog, SavingWritesTheAnswersRemembersThemAndGivesTheKeyboardBack) {
  MarkerDialog& d = open(7);
  EXPECT_EQ(d.previous_foreground(), 4242u);
  EXPECT_EQ(d.kind(), "gather");
  EXPECT_EQ(d.item_entry()->text(), "");
  EXPECT_FALSE(d.result_row_shown());
  // The focus step comes shortly after it opens: the dialog brings itself forward.
  ASSERT_TRUE(eventually([&] { return !activated_.empty(); }));
  EXPECT_EQ(activated_[0], uint64_t(d.winId()));

  type("Demir Cevheri", "3");
  // The arrow keys change the quantity even while the item field receives them, so 3 becomes 4
  // before Return saves.
  key(d.item_entry(), Qt::Key_Up);
  key(d.item_entry(), Qt::Key_Return);
  EXPECT_TRUE(done_);
  EXPECT_EQ(lines(),
            std::vector<std::string>{"1760000000.250\t7\t08:53:20\tgather\tDemir Cevheri\t4\t"});
  EXPECT_EQ(activated_.back(), 4242u);
  EXPECT_EQ(saves_, 1);
  // The result choice is remembered even for a kind that has none: "ok" is stored here although
  // the result field of the written line is empty.
  EXPECT_EQ(settings_.snapshot()["marker_last"], (Json{{"kind", "gather"}, {"result", "ok"}}));
  EXPECT_EQ(recent("gather"), Json::array({"Demir Cevheri"}));
  EXPECT_EQ(notes_, std::vector<std::string>{"İşaret #7 kaydedildi: Toplama · Demir Cevheri ×4"});
  ASSERT_TRUE(eventually([&] { return dialog_.isNull(); }));  // destroyed

  // The next one starts from the last kind, with its newest item selected for overtyping.
  MarkerDialog& next = open(8);
  EXPECT_EQ(next.item_entry()->text(), "Demir Cevheri");
  EXPECT_EQ(next.recent_shown(), std::vector<std::string>{"Demir Cevheri"});
  ASSERT_TRUE(eventually([&] { return next.item_entry()->selectedText() == "Demir Cevheri"; }));
  key(&next, Qt::Key_Escape);
  EXPECT_EQ(lines().back(), "1760000000.250\t8\t08:53:20\t\t\t\t");
  EXPECT_EQ(notes_.back(), "İşaret #8 cevapsız kaydedildi");
  EXPECT_EQ(saves_, 1);  // skipping changes no setting
}

TEST_F(Dialog, CraftingAsksForTheResultAndOtherKindsDropIt) {
  set_lang("en");
  MarkerDialog& d = open(2);
  d.choose_kind("craft");
  EXPECT_TRUE(d.result_row_shown());
  d.choose_result("great");
  type("Kılıç\tUcu");
  d.save();
  EXPECT_EQ(lines().back(), "1760000000.250\t2\t08:53:20\tcraft\tKılıç Ucu\t1\tgreat");
  // The line in the file has its tab replaced by a space, while the note repeats the text as it
  // was typed.
  EXPECT_EQ(notes_.back(), "Mark #2 saved: Crafting · Kılıç\tUcu ×1 · Great success");

  MarkerDialog& again = open(3);
  EXPECT_EQ(again.kind(), "craft");
  EXPECT_EQ(again.result(), "great");
  EXPECT_TRUE(again.result_row_shown());
  type("Yay");
  again.choose_kind("gather");  // a click keeps the typed text
  EXPECT_FALSE(again.result_row_shown());
  EXPECT_EQ(again.item_entry()->text(), "Yay");
  again.save();
  // The line drops the result because gathering has none, yet the settings keep "great", so the
  // next crafting mark can start from it.
  EXPECT_EQ(lines().back(), "1760000000.250\t3\t08:53:20\tgather\tYay\t1\t");
  EXPECT_EQ(settings_.snapshot()["marker_last"], (Json{{"kind", "gather"}, {"result", "great"}}));
  EXPECT_EQ(notes_.back(), "Mark #3 saved: Gathering · Yay ×1");

  MarkerDialog& other = open(4);
  other.choose_kind("other");
  // Blank text counts as no item and an unreadable quantity as 1. The note shows a dash in place
  // of the name.
  type("   ", "abc");
  other.save();
  EXPECT_EQ(lines().back(), "1760000000.250\t4\t08:53:20\tother\t\t1\t");
  EXPECT_EQ(notes_.back(), "Mark #4 saved: Other · - ×1");
  EXPECT_TRUE(recent("other").is_null());  // nothing typed, nothing remembered
}

// Nine saves push out "Ot 1", the oldest, and the dialog offers only the newest five of the eight
// kept. Using "Ot 5" again moves it to the front instead of adding a second copy, so "Ot 2" stays
// on the list.
TEST_F(Dialog, RecentNamesMoveToTheFrontAndKeepEight) {
  for (int i = 1; i <= 9; ++i) {
    MarkerDialog& d = open(i);
    type("Ot " + std::to_string(i));
    d.save();
  }
  EXPECT_EQ(recent("gather"),
            Json::array({"Ot 9", "Ot 8", "Ot 7", "Ot 6", "Ot 5", "Ot 4", "Ot 3", "Ot 2"}));
  MarkerDialog& d = open(10);
  EXPECT_EQ(d.recent_shown(), (std::vector<std::string>{"Ot 9", "Ot 8", "Ot 7", "Ot 6", "Ot 5"}));
  d.use_recent("Ot 5");
  EXPECT_EQ(d.item_entry()->text(), "Ot 5");
  d.save();
  EXPECT_EQ(recent("gather"),
            Json::array({"Ot 5", "Ot 9", "Ot 8", "Ot 7", "Ot 6", "Ot 4", "Ot 3", "Ot 2"}));
}

TEST_F(Dialog, TheQuantityStaysAWholeNumberOfAtLeastOne) {
  MarkerDialog& d = open();
  QLineEdit* qty = d.quantity_entry();
  key(qty, Qt::Key_Down);
  EXPECT_EQ(qty->text(), "1");
  key(qty, Qt::Key_Up);
  key(qty, Qt::Key_Up);
  EXPECT_EQ(qty->text(), "3");
  // Unreadable text counts as 1 before the step is applied, which gives 2.
  qty->setText("abc");
  d.change_quantity(1);
  EXPECT_EQ(qty->text(), "2");
  qty->setText("-7");
  d.change_quantity(-1);
  EXPECT_EQ(qty->text(), "1");
  // At the largest 64-bit value the step up is ignored instead of wrapping round to a negative
  // number.
  qty->setText("9223372036854775807");
  d.change_quantity(1);
  EXPECT_EQ(qty->text(), "9223372036854775807");
  // Surrounding spaces and a plus sign are accepted. Key_Enter is the keypad's key and saves just
  // as Return does.
  qty->setText(" +12 ");
  key(qty, Qt::Key_Enter);
  EXPECT_EQ(lines().back(), "1760000000.250\t1\t08:53:20\tgather\t\t12\t");

  // Whatever is not a whole number of at least 1 is saved as 1. "2.5" is rejected as a whole
  // rather than cut to 2.
  for (auto [text, want] : {std::pair{"abc", 1}, {"0", 1}, {"-3", 1}, {"2.5", 1}, {"", 1}}) {
    MarkerDialog& e = open();
    e.quantity_entry()->setText(text);
    e.save();
    EXPECT_EQ(lines().back(),
              "1760000000.250\t1\t08:53:20\tgather\t\t" + std::to_string(want) + "\t")
        << text;
  }
}

TEST_F(Dialog, OpensBesideTheOverlayOrLeftOfItAtTheScreenEdge) {
  MarkerDialog& d = open();
  EXPECT_EQ(d.pos(), QPoint(60 + 360 + 12, 200));
  // Read before skip, since the dialog may be gone after it closes.
  const int w = d.width();
  d.skip();
  const QRect screen = owner_->screen()->geometry();
  // The owner is 360 wide but starts 300 before the screen's right edge, so there is no room
  // beside it. The dialog then ends 12 pixels left of the owner, and never starts left of 0 on a
  // narrow screen.
  owner_->setGeometry(screen.right() - 300, 100, 360, 300);
  MarkerDialog& e = open();
  EXPECT_EQ(e.pos(), QPoint(std::max(0, screen.right() - 300 - w - 12), 100));
}

}  // namespace
}  // namespace vantrel
