#pragma once
// Sound and speech through the desktop: the speech script beside the program, a WAV player that
// returns when the sound has ended, and the system's short alert sounds. Where the desktop has no
// player, playing is "unavailable" with the reason; nothing pretends to have made a sound.

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.hpp"

namespace vantrel {

struct SoundResult {
  bool ok = false;
  bool unavailable = false;  // no way to play a sound here; `error` says why
  std::string error;
};

// Longest time a sound may play before its player is ended.
inline constexpr double PLAY_TIMEOUT_SEC = 60.0;

// The program that plays a WAV file given as its one argument (the setting's, else the first of
// the desktop's players found on PATH: pw-play, paplay, aplay), as the command line before the
// file; nothing when there is none.
std::optional<std::vector<std::string>> wav_player();
// The player setting for the whole process: a program called with the file as its argument.
// Empty clears it; while unset, the environment variable "VANTREL_WAV_PLAYER" names it.
void set_wav_player(std::string program);

// Plays the file and returns when it has ended (or `stop` was requested).
SoundResult play_wav(const std::filesystem::path& wav, std::stop_token stop = {});

enum class SystemSound {
  Beep,         // the default beep
  Exclamation,  // a warning: two rising tones
};
// Plays a short alert sound made on the spot through the WAV player, and returns when it ends.
SoundResult play_system_sound(SystemSound sound, std::stop_token stop = {});
// The PCM bytes of that sound as a WAV file (22050 Hz, mono, 16-bit).
std::string system_sound_wav(SystemSound sound);
// One tone of `hz` lasting `seconds`, played the same way, and its WAV file.
SoundResult play_tone(double hz, double seconds, std::stop_token stop = {});
std::string tone_wav(double hz, double seconds);

// The speech script: "tts.sh" beside the program (or beside the program's folder). Run as `script
// -Text TEXT -Lang LANG -Out PATH` (separate arguments, no shell), it speaks TEXT with a voice of
// LANG ("tr", "en") into the WAV file PATH; only the file counts.
std::filesystem::path speech_script();
ChildResult run_speech_script(const std::filesystem::path& script, std::string_view text,
                              std::string_view lang, const std::filesystem::path& out,
                              double timeout_s, std::stop_token stop = {});

}  // namespace vantrel
