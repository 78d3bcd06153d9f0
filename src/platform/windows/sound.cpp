// Sounds through the system's own WAV player (PlaySound), and the speech script through
// PowerShell without a console window.

#include "platform/sound.hpp"

// The system headers need this order.
// clang-format off
#include <windows.h>
#include <mmsystem.h>
// clang-format on

#include <cstdlib>
#include <mutex>

#include "platform/files.hpp"
#include "platform/windows/wide.hpp"

namespace vantrel {

namespace {

std::mutex g_player_mu;
std::optional<std::string> g_player;  // unset: the environment decides

std::string failure_text(const ChildResult& r) {
  if (!r.error.empty()) return r.error;
  std::string err = r.err;
  while (!err.empty() && (err.back() == '\n' || err.back() == '\r' || err.back() == ' '))
    err.pop_back();
  if (const size_t nl = err.rfind('\n'); nl != std::string::npos) err.erase(0, nl + 1);
  const std::string code = "çıkış kodu " + std::to_string(r.exit_code);
  return err.empty() ? code : err + " (" + code + ")";
}

std::string chosen_player() {
  std::lock_guard lock(g_player_mu);
  if (g_player && !g_player->empty()) return *g_player;
  const wchar_t* env = _wgetenv(L"VANTREL_WAV_PLAYER");
  return env ? win::narrow(env) : std::string();
}

std::filesystem::path powershell() {
  const wchar_t* root = _wgetenv(L"SystemRoot");
  return std::filesystem::path(root ? root : L"C:\\Windows") / "System32" / "WindowsPowerShell" /
         "v1.0" / "powershell.exe";
}

}  // namespace

void set_wav_player(std::string program) {
  std::lock_guard lock(g_player_mu);
  g_player = std::move(program);
}

// The setting's program when there is one; the system's player needs no command line.
std::optional<std::vector<std::string>> wav_player() {
  std::string chosen = chosen_player();
  if (!chosen.empty()) return std::vector<std::string>{chosen};
  return std::nullopt;
}

SoundResult play_wav(const std::filesystem::path& wav, std::stop_token stop) {
  if (auto argv = wav_player()) {
    argv->push_back(win::narrow(wav.wstring()));
    const ChildResult r = run_child(*argv, PLAY_TIMEOUT_SEC, nullptr, stop);
    if (r.started && !r.timed_out && r.error.empty() && r.exit_code == 0) return {true, false, {}};
    return {false, false, (*argv)[0] + ": " + failure_text(r)};
  }
  // Played in the background so a stop can cut it short; the call returns when it has ended.
  if (!PlaySoundW(wav.c_str(), nullptr, SND_FILENAME | SND_ASYNC | SND_NODEFAULT))
    return {false, false, "ses çalınamadı: " + win::narrow(wav.wstring())};
  std::stop_callback on_stop(stop, [] { PlaySoundW(nullptr, nullptr, 0); });
  // The system says nothing when it has finished: wait for the file's length.
  std::error_code ec;
  const auto size = std::filesystem::file_size(wav, ec);
  // 16-bit mono at 22050 Hz as made here; other files are given the whole time-out at most.
  const double seconds = ec ? 1.0 : std::min(PLAY_TIMEOUT_SEC, double(size) / (22050.0 * 2));
  const ULONGLONG until = GetTickCount64() + ULONGLONG(seconds * 1000);
  while (!stop.stop_requested() && GetTickCount64() < until) Sleep(20);
  return {true, false, {}};
}

SoundResult play_system_sound(SystemSound sound, std::stop_token stop) {
  const std::string wav = system_sound_wav(sound);
  // From memory: nothing to write or remove.
  std::stop_callback on_stop(stop, [] { PlaySoundW(nullptr, nullptr, 0); });
  if (!PlaySoundA(wav.data(), nullptr, SND_MEMORY | SND_SYNC | SND_NODEFAULT))
    return {false, false, "ses çalınamadı"};
  return {true, false, {}};
}

SoundResult play_tone(double hz, double seconds, std::stop_token stop) {
  const std::string wav = tone_wav(hz, seconds);
  std::stop_callback on_stop(stop, [] { PlaySoundW(nullptr, nullptr, 0); });
  if (!PlaySoundA(wav.data(), nullptr, SND_MEMORY | SND_SYNC | SND_NODEFAULT))
    return {false, false, "ses çalınamadı"};
  return {true, false, {}};
}

std::filesystem::path speech_script() {
  const std::filesystem::path dir = program_dir();
  std::error_code ec;
  for (const auto& candidate : {dir / "tts.ps1", dir.parent_path() / "tts.ps1"})
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
  return dir / "tts.ps1";
}

ChildResult run_speech_script(const std::filesystem::path& script, std::string_view text,
                              std::string_view lang, const std::filesystem::path& out,
                              double timeout_s, std::stop_token stop) {
  return run_child(
      {win::narrow(powershell().wstring()), "-NoProfile", "-NonInteractive", "-ExecutionPolicy",
       "Bypass", "-File", win::narrow(script.wstring()), "-Text", std::string(text), "-Lang",
       std::string(lang), "-Out", win::narrow(out.wstring())},
      timeout_s, nullptr, stop);
}

}  // namespace vantrel
