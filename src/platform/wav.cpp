// The alert sounds are made here rather than taken from the system, so they sound the same on
// every desktop.

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "platform/sound.hpp"

namespace vantrel {

namespace {

constexpr int RATE = 22050;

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

}  // namespace

std::string system_sound_wav(SystemSound sound) {
  if (sound == SystemSound::Exclamation) return tones_wav({{660, 0.09}, {0, 0.03}, {990, 0.14}});
  return tones_wav({{880, 0.15}});
}

std::string tone_wav(double hz, double seconds) { return tones_wav({{hz, seconds}}); }

}  // namespace vantrel
