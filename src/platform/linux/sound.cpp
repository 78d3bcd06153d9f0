/*
 * Plays sounds by running an external player and waiting for it to end. Generated sounds are first
 * written to a temporary file, then take the same path as any WAV file: pick the player, add the
 * file name, run it with a time limit and a stop token. The result keeps "no player here" apart
 * from "the player failed". The speech script is started through the same child runner. The one
 * shared state is the chosen player, guarded by a mutex.
 */
#include "platform/sound.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <numbers>

#include "platform/files.hpp"

namespace vantrel {

namespace {

std::mutex g_player_mu;
std::optional<std::string> g_player;  // unset: the environment decides

// The desktop's players, the sound server's own first; each plays one file and waits for it.
struct Player {
  const char* program;
  std::vector<std::string> args;
};
const Player PLAYERS[] = {
    {"pw-play", {}},
    {"paplay", {}},
    {"aplay", {"-q"}},
};

// An empty PATH entry is skipped instead of meaning the current folder. After the last colon,
// substr takes all that remains, so the last folder is tried before the loop ends.
std::optional<std::filesystem::path> find_on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "/usr/bin:/bin";
  while (true) {
    const size_t colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    if (!dir.empty()) {
      std::filesystem::path p = std::filesystem::path(dir) / name;
      if (::access(p.c_str(), X_OK) == 0) return p;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

std::string failure_text(const ChildResult& r) {
  if (!r.error.empty()) return r.error;
  std::string err = r.err;
  while (!err.empty() && (err.back() == '\n' || err.back() == '\r' || err.back() == ' '))
    err.pop_back();
  // Only the last line of the error output is kept: "open failed\nno device\n" with exit code 1
  // becomes "no device (çıkış kodu 1)".
  if (const size_t nl = err.rfind('\n'); nl != std::string::npos) err.erase(0, nl + 1);
  const std::string code = r.exit_code >= 0 ? "çıkış kodu " + std::to_string(r.exit_code)
                                            : std::string("sinyalle bitti");
  return err.empty() ? code : err + " (" + code + ")";
}

}  // namespace

void set_wav_player(std::string program) {
  std::lock_guard lock(g_player_mu);
  // An empty string cancels an earlier choice, since wav_player then goes on to the environment.
  g_player = std::move(program);
}

// The set program comes first, then the environment variable, then the first listed player on
// PATH. A chosen program becomes a single argument and is not split at spaces, so it cannot carry
// options.
std::optional<std::vector<std::string>> wav_player() {
  std::string chosen;
  {
    // The name is copied out so that the lock is not held during the PATH search.
    std::lock_guard lock(g_player_mu);
    if (g_player) chosen = *g_player;
  }
  if (chosen.empty()) {
    if (const char* env = std::getenv("VANTREL_WAV_PLAYER")) chosen = env;
  }
  if (!chosen.empty()) return std::vector<std::string>{chosen};
  for (const Player& p : PLAYERS) {
    if (auto found = find_on_path(p.program)) {
      std::vector<std::string> argv{found->string()};
      argv.insert(argv.end(), p.args.begin(), p.args.end());
      return argv;
    }
  }
  return std::nullopt;
}

SoundResult play_wav(const std::filesystem::path& wav, std::stop_token stop) {
  std::optional<std::vector<std::string>> argv = wav_player();
  if (!argv) return {false, true, "unavailable: ses çalıcı bulunamadı (pw-play, paplay, aplay)"};
  argv->push_back(wav.string());
  const ChildResult r = run_child(*argv, PLAY_TIMEOUT_SEC, nullptr, stop);
  if (r.started && !r.timed_out && r.error.empty() && r.exit_code == 0) return {true, false, {}};
  return {false, false, (*argv)[0] + ": " + failure_text(r)};
}

namespace {

// Plays WAV bytes from a file of their own, removed afterwards.
SoundResult play_made(const std::string& wav, std::stop_token stop) {
  // Asked before the file is made, so nothing is written when there is no player.
  if (!wav_player())
    return {false, true, "unavailable: ses çalıcı bulunamadı (pw-play, paplay, aplay)"};
  std::string tmpl = (std::filesystem::temp_directory_path() / "vantrel-uyari-XXXXXX.wav").string();
  // The 4 is the length of ".wav", which follows the X's. The call writes the real name into tmpl,
  // and the later steps use that name.
  const int fd = ::mkstemps(tmpl.data(), 4);
  if (fd < 0) return {false, false, "geçici ses dosyası açılamadı"};
  ::close(fd);
  SoundResult r;
  if (replace_file(tmpl, wav)) {
    // This returns once the player has ended, so the file can be removed right after.
    r = play_wav(tmpl, stop);
  } else {
    r = {false, false, "geçici ses dosyası yazılamadı"};
  }
  ::unlink(tmpl.c_str());
  return r;
}

}  // namespace

SoundResult play_system_sound(SystemSound sound, std::stop_token stop) {
  return play_made(system_sound_wav(sound), std::move(stop));
}

SoundResult play_tone(double hz, double seconds, std::stop_token stop) {
  return play_made(tone_wav(hz, seconds), std::move(stop));
}

std::filesystem::path speech_script() {
  // Beside the program, or beside its folder as in the build tree, where the tests run.
  const std::filesystem::path dir = program_dir();
  std::error_code ec;
  for (const auto& candidate : {dir / "tts.sh", dir.parent_path() / "tts.sh"})
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
  // With no script found, the first place is returned, so the caller still has a path to name.
  return dir / "tts.sh";
}

ChildResult run_speech_script(const std::filesystem::path& script, std::string_view text,
                              std::string_view lang, const std::filesystem::path& out,
                              double timeout_s, std::stop_token stop) {
  // Each value is an argument of its own, so spaces or quotes in the text do not split it.
  return run_child({script.string(), "-Text", std::string(text), "-Lang", std::string(lang), "-Out",
                    out.string()},
                   timeout_s, nullptr, stop);
}

}  // namespace vantrel
