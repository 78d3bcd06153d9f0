/*
 * Checks the built-in alert sounds as WAV bytes, the choice of a player program, playing through
 * it, and the speech script. Small shell scripts in a temporary folder stand in for the players,
 * so no audio device is needed. The player setting, its variable and PATH belong to the whole
 * process, so the fixture resets them after each test. The speech test needs a real espeak-ng and
 * compares the script's output with a direct call.
 */
#include "platform/sound.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/files.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

const fs::path SCRIPT = fs::path(VANTREL_SOURCE_DIR) / "assets" / "tts.sh";

// Reads a little-endian number by starting at its highest byte: 22 56 in hex gives 0x5622, or
// 22050. The cast to unsigned char stops bytes of 0x80 and above from being sign-extended into the
// result.
uint32_t le(const std::string& b, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return v;
}

// The temporary stream closes at the end of its statement, so the script is complete and no longer
// open for writing when it is run.
void write_program(const fs::path& p, const std::string& body) {
  std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(p, fs::perms::owner_all);
}

class SoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::make_temp_dir("sound");
    // Stays empty when PATH was not set, and TearDown then has nothing to restore.
    if (const char* p = std::getenv("PATH")) path_ = p;
  }
  void TearDown() override {
    set_wav_player("");
    unsetenv("VANTREL_WAV_PLAYER");
    if (path_) setenv("PATH", path_->c_str(), 1);
    fs::remove_all(dir_);
  }

  fs::path dir_;
  std::optional<std::string> path_;
};

TEST_F(SoundTest, AlertSoundsAreWellFormedWavFilesWithSound) {
  for (SystemSound s : {SystemSound::Beep, SystemSound::Exclamation}) {
    const std::string w = system_sound_wav(s);
    // The fixed offsets read below all lie in this 44-byte header, so a shorter string must end
    // the test here.
    ASSERT_GE(w.size(), 44u);
    EXPECT_EQ(w.substr(0, 4), "RIFF");
    // The RIFF size leaves out its own tag and size field, 8 bytes; the data size further down
    // leaves out the whole header.
    EXPECT_EQ(le(w, 4, 4), w.size() - 8);
    EXPECT_EQ(w.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(le(w, 20, 2), 1u);  // PCM
    EXPECT_EQ(le(w, 22, 2), 1u);  // mono
    EXPECT_EQ(le(w, 24, 4), 22050u);
    EXPECT_EQ(le(w, 34, 2), 16u);
    EXPECT_EQ(w.substr(36, 4), "data");
    EXPECT_EQ(le(w, 40, 4), w.size() - 44);
    // Each mono sample takes 2 bytes, so the limits of 0.1 and 0.5 seconds stand for 4410 and
    // 22050 bytes of data.
    const double seconds = (w.size() - 44) / 2.0 / 22050;
    EXPECT_GT(seconds, 0.1);
    EXPECT_LT(seconds, 0.5);
    // Counts samples above about a quarter of full scale, so a well-formed file of silence does
    // not pass.
    int loud = 0;
    for (size_t i = 44; i + 1 < w.size(); i += 2)
      if (std::abs(static_cast<int16_t>(le(w, i, 2))) > 8000) ++loud;
    EXPECT_GT(loud, 1000);
  }
  EXPECT_NE(system_sound_wav(SystemSound::Beep), system_sound_wav(SystemSound::Exclamation));
}

TEST_F(SoundTest, ThePlayerIsTheSettingElseTheFirstDesktopPlayerOnThePath) {
  for (const char* name : {"aplay", "paplay"}) write_program(dir_ / name, "exit 0");
  // With only the temporary folder on PATH, players installed on the machine cannot affect the
  // choice.
  setenv("PATH", dir_.c_str(), 1);
  ASSERT_TRUE(wav_player());
  EXPECT_EQ(*wav_player(), std::vector<std::string>{(dir_ / "paplay").string()});
  // The search is made anew on each call: adding pw-play puts it before paplay, and removing both
  // leaves aplay, which also gets "-q".
  write_program(dir_ / "pw-play", "exit 0");
  EXPECT_EQ(*wav_player(), std::vector<std::string>{(dir_ / "pw-play").string()});
  fs::remove(dir_ / "pw-play");
  fs::remove(dir_ / "paplay");
  EXPECT_EQ(*wav_player(), (std::vector<std::string>{(dir_ / "aplay").string(), "-q"}));

  // aplay is still on PATH, so this shows the variable winning over the search, and the next step
  // shows the setting winning over the variable.
  setenv("VANTREL_WAV_PLAYER", "/opt/env-player", 1);
  EXPECT_EQ(*wav_player(), std::vector<std::string>{"/opt/env-player"});
  set_wav_player("/opt/set-player");
  EXPECT_EQ(*wav_player(), std::vector<std::string>{"/opt/set-player"});
}

TEST_F(SoundTest, WithoutAPlayerPlayingIsUnavailable) {
  setenv("PATH", dir_.c_str(), 1);
  EXPECT_FALSE(wav_player());
  // x.wav does not exist either, but the missing player must be what is reported.
  for (const SoundResult& r :
       {play_wav(dir_ / "x.wav"), play_system_sound(SystemSound::Exclamation)}) {
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.unavailable);
    EXPECT_NE(r.error.find("unavailable"), std::string::npos) << r.error;
  }
}

TEST_F(SoundTest, ThePlayerGetsTheFileAndItsFailureIsReported) {
  const fs::path got = dir_ / "got";
  // Copies the file named by its first argument, which shows exactly which bytes the player was
  // given.
  write_program(dir_ / "player", "cat \"$1\" > '" + got.string() + "'");
  set_wav_player((dir_ / "player").string());
  SoundResult r = play_system_sound(SystemSound::Beep);
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_EQ(test::slurp(got), system_sound_wav(SystemSound::Beep));
  // The sound made for the call is gone afterwards.
  for (const auto& e : fs::directory_iterator(fs::temp_directory_path()))
    EXPECT_EQ(e.path().filename().string().rfind("vantrel-uyari-", 0), std::string::npos);

  // A player that runs and fails is not "unavailable"; its own message on standard error must come
  // back in the result.
  write_program(dir_ / "broken", "echo 'audio open error: no device' >&2; exit 1");
  set_wav_player((dir_ / "broken").string());
  r = play_wav(got);
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.unavailable);
  EXPECT_NE(r.error.find("audio open error: no device"), std::string::npos) << r.error;
}

TEST_F(SoundTest, AStopEndsAPlayingSound) {
  write_program(dir_ / "slow", "sleep 30");
  set_wav_player((dir_ / "slow").string());
  std::stop_source stop;
  // Declared after the stop source it uses, so it is joined before that source is destroyed.
  std::jthread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop.request_stop();
  });
  const auto start = std::chrono::steady_clock::now();
  SoundResult r = play_wav(dir_ / "x.wav", stop.get_token());
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("durduruldu"), std::string::npos) << r.error;
  // The script would sleep for 30 seconds, so returning within 20 shows that the stop ended it
  // rather than its own finish.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST_F(SoundTest, TheSpeechScriptSpeaksWithTheVoiceOfTheLanguage) {
  ASSERT_EQ(std::system("command -v espeak-ng >/dev/null"), 0)
      << "espeak-ng is missing: run scripts/bootstrap";
  struct Case {
    const char* lang;
    const char* voice;  // what espeak-ng is asked for directly; "" for its default
    const char* text;
  };
  const Case cases[] = {
      {"tr", "tr", "Dikkat! Şifacı öldü, ağır hasar geliyor."},
      {"en", "en-us", "-v Warning, the healer died."},  // looks like an option
      {"xx", "", "Low health"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lang);
    const fs::path out = dir_ / (std::string(c.lang) + ".wav");
    const ChildResult r = run_speech_script(SCRIPT, c.text, c.lang, out, 20);
    ASSERT_TRUE(r.started) << r.error;
    ASSERT_TRUE(fs::exists(out)) << r.err;
    const std::string wav = test::slurp(out);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_GT(wav.size(), 20000u);

    // Passing the text in a file keeps the shell and espeak-ng from reading it as syntax or
    // options, as "-v Warning" would be.
    const fs::path direct = dir_ / "direct.txt";
    std::ofstream(direct) << c.text;
    // For "xx" no -v is passed, so the script must fall back to the same default voice.
    const std::string voice = *c.voice ? std::string("-v ") + c.voice + " " : "";
    ASSERT_EQ(std::system(("espeak-ng " + voice + "-w '" + (dir_ / "direct.wav").string() +
                           "' -f '" + direct.string() + "'")
                              .c_str()),
              0);
    // Equal bytes show that the script chose the same voice. Comparing inside EXPECT_TRUE keeps a
    // mismatch from printing two whole sound files.
    EXPECT_TRUE(wav == test::slurp(dir_ / "direct.wav")) << "not the voice " << c.voice;
  }

  // A script that does not exist must come back as not started, with a reason.
  const ChildResult missing = run_speech_script(dir_ / "none.sh", "x", "tr", dir_ / "n.wav", 5);
  EXPECT_FALSE(missing.started);
  EXPECT_FALSE(missing.error.empty());
}

}  // namespace
}  // namespace vantrel
