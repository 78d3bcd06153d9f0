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

constexpr int RATE = 22050;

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

void put_le(std::string& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Tones one after the other, each with a short fade so it starts and ends without a click.
std::string tones_wav(const std::vector<std::pair<double, double>>& tones) {
  std::string pcm;
  for (auto [hz, seconds] : tones) {
    const int n = static_cast<int>(seconds * RATE);
    const int fade = RATE / 200;
    for (int i = 0; i < n; ++i) {
      const double env = std::min({1.0, i / double(fade), (n - 1 - i) / double(fade)});
      const double v = 0.4 * env * std::sin(2 * std::numbers::pi * hz * i / RATE);
      put_le(pcm, static_cast<uint16_t>(static_cast<int16_t>(std::lround(v * 32767))), 2);
    }
  }
  std::string wav = "RIFF";
  put_le(wav, static_cast<uint32_t>(36 + pcm.size()), 4);
  wav += "WAVEfmt ";
  put_le(wav, 16, 4);
  put_le(wav, 1, 2);         // PCM
  put_le(wav, 1, 2);         // mono
  put_le(wav, RATE, 4);      //
  put_le(wav, RATE * 2, 4);  // bytes per second
  put_le(wav, 2, 2);         // block
  put_le(wav, 16, 2);        // bits
  wav += "data";
  put_le(wav, static_cast<uint32_t>(pcm.size()), 4);
  return wav + pcm;
}

std::string failure_text(const ChildResult& r) {
  if (!r.error.empty()) return r.error;
  std::string err = r.err;
  while (!err.empty() && (err.back() == '\n' || err.back() == '\r' || err.back() == ' '))
    err.pop_back();
  if (const size_t nl = err.rfind('\n'); nl != std::string::npos) err.erase(0, nl + 1);
  const std::string code = r.exit_code >= 0 ? "çıkış kodu " + std::to_string(r.exit_code)
                                            : std::string("sinyalle bitti");
  return err.empty() ? code : err + " (" + code + ")";
}

}  // namespace

void set_wav_player(std::string program) {
  std::lock_guard lock(g_player_mu);
  g_player = std::move(program);
}

std::optional<std::vector<std::string>> wav_player() {
  std::string chosen;
  {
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

std::string system_sound_wav(SystemSound sound) {
  if (sound == SystemSound::Exclamation) return tones_wav({{660, 0.09}, {0, 0.03}, {990, 0.14}});
  return tones_wav({{880, 0.15}});
}

std::string tone_wav(double hz, double seconds) { return tones_wav({{hz, seconds}}); }

namespace {

// Plays WAV bytes from a file of their own, removed afterwards.
SoundResult play_made(const std::string& wav, std::stop_token stop) {
  if (!wav_player())
    return {false, true, "unavailable: ses çalıcı bulunamadı (pw-play, paplay, aplay)"};
  std::string tmpl = (std::filesystem::temp_directory_path() / "vantrel-uyari-XXXXXX.wav").string();
  const int fd = ::mkstemps(tmpl.data(), 4);
  if (fd < 0) return {false, false, "geçici ses dosyası açılamadı"};
  ::close(fd);
  SoundResult r;
  if (replace_file(tmpl, wav)) {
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
  return dir / "tts.sh";
}

ChildResult run_speech_script(const std::filesystem::path& script, std::string_view text,
                              std::string_view lang, const std::filesystem::path& out,
                              double timeout_s, std::stop_token stop) {
  return run_child({script.string(), "-Text", std::string(text), "-Lang", std::string(lang), "-Out",
                    out.string()},
                   timeout_s, nullptr, stop);
}

}  // namespace vantrel
