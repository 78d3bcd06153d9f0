#include "outputs/tts.hpp"

#include <gtest/gtest.h>
#include <stdio.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/files.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

const fs::path SCRIPT = fs::path(VANTREL_SOURCE_DIR) / "assets" / "tts.sh";

// A file that does not exist yet gives an empty list, because the stream fails to open and the
// loop never runs. That lets wait_lines poll for a file before the player has created it.
std::vector<std::string> lines_of(const fs::path& p) {
  std::vector<std::string> out;
  std::ifstream in(p);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Waits for a file to hold at least `n` lines; the sound thread writes it through its player.
bool wait_lines(const fs::path& p, size_t n, double limit_s = 60) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit_s);
  while (lines_of(p).size() < n) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The speakers built by make hold a callback that points into this fixture. Tests keep them in
// local variables, so they are gone before TearDown removes the folder and before the log and its
// mutex are destroyed.
class SpeakerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(std::system("command -v espeak-ng >/dev/null"), 0)
        << "espeak-ng is missing: run scripts/bootstrap";
    dir_ = test::make_temp_dir("speaker");
    cache_ = dir_ / "veri" / "ses_onbellek";
    // The machine's sound device: records each file it is given, notes when a second sound
    // starts while one plays, and takes its time like a real player. With a gate it waits until
    // the gate file appears.
    player_ = dir_ / "player";
    // mkdir fails when the folder exists, so it tests and marks "playing" in one step and a second
    // player is caught. The gate loop gives up after 3000 rounds of 0.02 s, about a minute. The
    // line in plays is written after the copy to last.wav but before the rmdir, so a counted play
    // does not yet mean that the player has exited.
    write_program(
        player_,
        "D='" + dir_.string() +
            "'\n"
            "mkdir \"$D/playing\" 2>/dev/null || echo overlap >> \"$D/overlaps\"\n"
            "cp \"$1\" \"$D/last.wav\"\n"
            "n=0\n"
            "while [ -e \"$D/closed\" ] && [ $n -lt 3000 ]; do sleep 0.02; n=$((n+1)); done\n"
            "sleep 0.05\n"
            "echo \"$1\" >> \"$D/plays\"\n"
            "rmdir \"$D/playing\"\n");
    set_wav_player(player_.string());
    // The real script, counting its runs.
    counted_ = dir_ / "tts.sh";
    // The text, the script's second argument, is noted before the exec, so a run counts even if
    // synthesis then fails. The exec hands the real script's output and exit status straight to
    // the speaker.
    write_program(counted_, "echo \"$2\" >> '" + (dir_ / "runs").string() + "'\nexec '" +
                                SCRIPT.string() + "' \"$@\"");
  }
  void TearDown() override {
    // The player is set by a free function and not on a Speaker, so the setting would otherwise
    // outlive the folder that holds the program.
    set_wav_player("");
    fs::remove_all(dir_);
  }

  static void write_program(const fs::path& p, const std::string& body) {
    // The temporary stream closes at the end of this statement. Linux refuses to execute a file
    // that is still open for writing.
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(p, fs::perms::owner_all);
  }
  std::unique_ptr<Speaker> make(fs::path script) {
    return std::make_unique<Speaker>(
        cache_,
        [this](std::string_view l) {
          // The speaker can log from its own thread while the test reads the list, so both sides
          // take the lock.
          std::lock_guard lock(mu_);
          log_.emplace_back(l);
        },
        std::move(script));
  }
  std::vector<std::string> log() {
    std::lock_guard lock(mu_);
    return log_;
  }
  fs::path plays() const { return dir_ / "plays"; }
  fs::path runs() const { return dir_ / "runs"; }

  fs::path dir_, cache_, player_, counted_;
  std::mutex mu_;
  std::vector<std::string> log_;
};

TEST_F(SpeakerTest, CacheNamesAreTheShaOneOfLanguageAndText) {
  for (const auto& [text, lang] : {std::pair{"Canın düşük!", "tr"}, std::pair{"Low health!", "en"},
                                   std::pair{"Canın düşük!", "en"}}) {
    const std::string input = std::string(lang) + ":" + text;
    // printf '%s' adds no newline, which would change the hash.
    FILE* p = popen(("printf '%s' '" + input + "' | sha1sum").c_str(), "r");
    ASSERT_TRUE(p);
    char buf[64] = {};
    ASSERT_TRUE(fgets(buf, sizeof buf, p));
    pclose(p);
    // sha1sum prints 40 hex digits, two more characters, a dash and a newline, 44 characters that
    // fit the buffer; the first 16 digits make the name.
    EXPECT_EQ(Speaker::cache_name(text, lang), std::string(buf, 16) + ".wav");
  }
  EXPECT_NE(Speaker::cache_name("Canın düşük!", "tr"), Speaker::cache_name("Canın düşük!", "en"));
}

TEST_F(SpeakerTest, ANewTextIsSpokenIntoTheCacheOnceAndPlayedFromItAfter) {
  auto s = make(counted_);
  EXPECT_TRUE(fs::is_directory(cache_));
  s->say("Kral Hydra, 5 dakika sonra çıkıyor.");
  ASSERT_TRUE(wait_lines(plays(), 1));
  const fs::path wav = s->cache_path("Kral Hydra, 5 dakika sonra çıkıyor.", "tr");
  ASSERT_TRUE(fs::exists(wav));
  EXPECT_GT(fs::file_size(wav), 1000u);
  EXPECT_EQ(test::slurp(wav).substr(0, 4), "RIFF");
  // The player was handed the cache file itself, not a copy under another name.
  EXPECT_EQ(lines_of(plays()), std::vector<std::string>{wav.string()});
  EXPECT_EQ(lines_of(runs()).size(), 1u);

  s->say("Kral Hydra, 5 dakika sonra çıkıyor.");
  ASSERT_TRUE(wait_lines(plays(), 2));
  ASSERT_TRUE(s->wait_idle());
  EXPECT_EQ(lines_of(plays()), (std::vector<std::string>{wav.string(), wav.string()}));
  EXPECT_EQ(lines_of(runs()).size(), 1u) << "the cached file was made again";

  // The same words in English are another file.
  s->say("Kral Hydra, 5 dakika sonra çıkıyor.", "en");
  ASSERT_TRUE(wait_lines(plays(), 3));
  EXPECT_EQ(lines_of(plays())[2], s->cache_path("Kral Hydra, 5 dakika sonra çıkıyor.", "en"));
  EXPECT_EQ(lines_of(runs()).size(), 2u);
  // Nothing is left half made.
  for (const auto& e : fs::directory_iterator(cache_))
    EXPECT_EQ(e.path().string().find(".part"), std::string::npos) << e.path();
  EXPECT_TRUE(log().empty());
}

TEST_F(SpeakerTest, ACachedFileOfAThousandBytesOrLessIsMadeAgain) {
  fs::create_directories(cache_);
  struct Case {
    const char* text;
    size_t bytes;
    bool made;
  };
  // The size alone decides, and the limit is exclusive: 1000 bytes are made again, 1001 are kept.
  // The filler is no WAV at all, yet the 1001-byte file is played as it stands.
  const std::vector<Case> cases = {
      {"kısa", 800, true}, {"sınırda", 1000, true}, {"yeter", 1001, false}};
  auto s = make(counted_);
  size_t runs_before = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.text);
    std::ofstream(s->cache_path(c.text, "tr"), std::ios::binary) << std::string(c.bytes, 'x');
    s->say(c.text);
    ASSERT_TRUE(wait_lines(plays(), i + 1));
    ASSERT_TRUE(s->wait_idle());
    const size_t runs_now = lines_of(runs()).size();
    // The runs file keeps growing, so each case counts only the lines added since the one before.
    EXPECT_EQ(runs_now - runs_before, c.made ? 1u : 0u);
    runs_before = runs_now;
    if (c.made)
      EXPECT_GT(fs::file_size(s->cache_path(c.text, "tr")), 1000u);
    else
      EXPECT_EQ(fs::file_size(s->cache_path(c.text, "tr")), c.bytes);
  }
}

TEST_F(SpeakerTest, TwoAlertsQueuedTogetherPlayOneAfterTheOther) {
  auto s = make(counted_);
  s->say("Canın düşük!");
  s->say("Saldırı altındasın");
  s->say("Yeni rekor! 12 bin DPS.");
  ASSERT_TRUE(wait_lines(plays(), 3));
  ASSERT_TRUE(s->wait_idle());
  EXPECT_FALSE(fs::exists(dir_ / "overlaps")) << "a sound started while another played";
  const auto played = lines_of(plays());
  EXPECT_EQ(played, (std::vector<std::string>{s->cache_path("Canın düşük!", "tr"),
                                              s->cache_path("Saldırı altındasın", "tr"),
                                              s->cache_path("Yeni rekor! 12 bin DPS.", "tr")}));
}

TEST_F(SpeakerTest, The21stWaitingAlertIsDroppedAndNeverSpoken) {
  // The gate has to be closed before the first say, or "ilk" could finish playing and free the
  // queue to drain during the loop below.
  std::ofstream(dir_ / "closed") << "";
  auto s = make(counted_);
  s->say("ilk");
  // The first alert is playing (held by the player) once its file exists.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(dir_ / "playing") && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(dir_ / "playing"));
  // "ilk" has already left the queue, so texts 1 to 20 fill it and the 21st finds no room. With
  // "ilk" that makes 21 plays, and played[i] lines up with text i because index 0 is "ilk".
  for (int i = 1; i <= 21; ++i) s->say("uyarı " + std::to_string(i));
  s->say("");
  fs::remove(dir_ / "closed");
  ASSERT_TRUE(wait_lines(plays(), 21));
  ASSERT_TRUE(s->wait_idle());
  const auto played = lines_of(plays());
  ASSERT_EQ(played.size(), 21u);
  for (int i = 1; i <= 20; ++i)
    EXPECT_EQ(played[i], s->cache_path("uyarı " + std::to_string(i), "tr"));
  EXPECT_FALSE(fs::exists(s->cache_path("uyarı 21", "tr")));
  EXPECT_EQ(lines_of(runs()).size(), 21u);
}

TEST_F(SpeakerTest, WithoutAFileTheBeepPlaysAndEachAttemptIsLogged) {
  auto s = make(dir_ / "yok.sh");
  s->say("Canın düşük!");
  s->say("Canın düşük!");
  ASSERT_TRUE(wait_lines(plays(), 2));
  ASSERT_TRUE(s->wait_idle());
  // The player's copy is compared with the built-in beep byte for byte, which shows that the
  // fallback sound went through the same player.
  EXPECT_TRUE(test::slurp(dir_ / "last.wav") == system_sound_wav(SystemSound::Beep));
  const auto lines = log();
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& l : lines) EXPECT_EQ(l.rfind("Ses üretilemedi: ", 0), 0u) << l;

  // A script that runs but writes nothing.
  write_program(dir_ / "sessiz.sh", "echo 'espeak-ng: not found' >&2; exit 127");
  auto quiet = make(dir_ / "sessiz.sh");
  quiet->say("x");
  ASSERT_TRUE(wait_lines(plays(), 3));
  ASSERT_TRUE(quiet->wait_idle());
  // What the script wrote to its error stream becomes the reason in the logged message.
  EXPECT_EQ(log().back(), "Ses üretilemedi: espeak-ng: not found");
}

TEST_F(SpeakerTest, PlayerFailuresAreLoggedAndNoPlayerAtAllIsSaidOnce) {
  set_wav_player((dir_ / "no-player").string());
  {
    // The inner scope ends this speaker before PATH is changed below, as setenv must not run while
    // another thread may read the environment.
    auto s = make(counted_);
    s->say("bir");
    s->say("iki");
    ASSERT_TRUE(wait_lines(runs(), 2));
    ASSERT_TRUE(s->wait_idle());
  }
  auto lines = log();
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& l : lines) EXPECT_EQ(l.rfind("Ses çalınamadı: ", 0), 0u) << l;

  // A desktop without any player: only the synthesizer is on the path.
  set_wav_player("");
  const fs::path bin = dir_ / "bin";
  fs::create_directories(bin);
  fs::create_symlink("/usr/bin/espeak-ng", bin / "espeak-ng");
  // Copied into a string, because the pointer from getenv may no longer hold the old value after
  // setenv.
  const std::string old_path = std::getenv("PATH");
  setenv("PATH", bin.c_str(), 1);
  {
    auto s = make(counted_);
    s->say("üç");
    s->say("dört");
    // The count covers both speakers: two runs from the first half and two from this one.
    ASSERT_TRUE(wait_lines(runs(), 4));
    ASSERT_TRUE(s->wait_idle());
  }
  setenv("PATH", old_path.c_str(), 1);
  lines = log();
  // Two lines come from the first half, so "üç" and "dört" added a single line between them.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[2].find("unavailable"), std::string::npos) << lines[2];
  // Having no player does not stop synthesis, so the file is ready in the cache.
  EXPECT_TRUE(fs::exists(cache_ / Speaker::cache_name("dört", "tr")));
}

TEST_F(SpeakerTest, ADisabledSpeakerAndAnEmptyTextQueueNothing) {
  auto s = make(counted_);
  s->set_enabled(false);
  EXPECT_FALSE(s->enabled());
  s->say("bir");
  s->set_enabled(true);
  s->say("");
  s->say("iki");
  ASSERT_TRUE(wait_lines(plays(), 1));
  ASSERT_TRUE(s->wait_idle());
  // "iki" was queued last, so by the time it has played, an earlier text that had slipped into the
  // queue would have left its own line here.
  EXPECT_EQ(lines_of(runs()), std::vector<std::string>{"iki"});
}

}  // namespace
}  // namespace vantrel
