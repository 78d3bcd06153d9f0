/*
 * Turns queued texts into sound on one worker thread. Callers only append a text and its language
 * to the queue; the worker takes one pair at a time, finds or makes its WAV file and plays it, or
 * sounds the system beep when there is none. One mutex guards the queue and the flags, and one
 * condition variable signals both new work and the return to idle. A single stop token reaches
 * from the destructor into the waits, the script and the playback.
 */
#include "outputs/tts.hpp"

#include <chrono>
#include <system_error>

#include "platform/crypto.hpp"
#include "platform/thread.hpp"

namespace vantrel {

namespace fs = std::filesystem;

namespace {

// A missing or unreadable file sets `ec` and counts as not valid. The bound is exclusive: 1000
// bytes fail, 1001 pass.
bool valid(const fs::path& p) {
  std::error_code ec;
  const uintmax_t size = fs::file_size(p, ec);
  return !ec && size > MIN_SPEECH_BYTES;
}

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// The last line the script wrote on its error output, for the log.
std::string last_line(std::string text) {
  // Line ends are trimmed first, or the search below would find the final one and leave nothing:
  // "a\nb\r\n" gives "b".
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  if (const size_t nl = text.rfind('\n'); nl != std::string::npos) text.erase(0, nl + 1);
  return text;
}

}  // namespace

Speaker::Speaker(fs::path cache_dir, LogFn log, fs::path script)
    : dir_(std::move(cache_dir)),
      script_(std::move(script)),
      log_(log ? std::move(log) : LogFn([](std::string_view) {})) {
  std::error_code ec;
  fs::create_directories(dir_, ec);
  thread_ = start_thread("ses", log_, [this](std::stop_token stop) { run(stop); });
}

Speaker::~Speaker() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

void Speaker::say(std::string text, std::string lang) {
  if (text.empty()) return;
  {
    std::lock_guard lock(mu_);
    // The item being spoken has already left the queue, so 20 more can wait behind it.
    if (!enabled_ || queue_.size() >= SPEECH_QUEUE) return;
    queue_.emplace_back(std::move(text), std::move(lang));
  }
  // Callers of wait_idle() sleep on the same variable, so waking just one thread could miss the
  // worker.
  cv_.notify_all();
}

void Speaker::set_enabled(bool on) {
  std::lock_guard lock(mu_);
  // Checked only in say(): texts already queued are still spoken after switching off.
  enabled_ = on;
}

bool Speaker::enabled() const {
  std::lock_guard lock(mu_);
  return enabled_;
}

std::string Speaker::cache_name(std::string_view text, std::string_view lang) {
  std::string input(lang);
  input += ':';
  input += text;
  const Sha1Digest digest = sha1(input);
  static constexpr char HEX[] = "0123456789abcdef";
  std::string name;
  // Each byte gives two digits, high half first (0xA7 becomes "a7"), so eight bytes are used.
  for (size_t i = 0; i < digest.size() && name.size() < 16; ++i) {
    name += HEX[digest[i] >> 4];
    name += HEX[digest[i] & 15];
  }
  return name + ".wav";
}

fs::path Speaker::cache_path(std::string_view text, std::string_view lang) const {
  return dir_ / cache_name(text, lang);
}

bool Speaker::wait_idle(double limit_s) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, std::chrono::duration<double>(limit_s),
                      [&] { return queue_.empty() && !busy_; });
}

void Speaker::run(std::stop_token stop) {
  while (!stop.stop_requested()) {
    std::pair<std::string, std::string> item;
    {
      std::unique_lock lock(mu_);
      busy_ = false;
      cv_.notify_all();
      // False only when a stop comes while the queue is empty.
      if (!cv_.wait(lock, stop, [&] { return !queue_.empty(); })) return;
      item = std::move(queue_.front());
      queue_.pop_front();
      // Set under the same lock as the pop, so wait_idle() cannot see an empty queue and an idle
      // worker in between.
      busy_ = true;
    }
    speak(item.first, item.second, stop);
  }
}

void Speaker::speak(const std::string& text, const std::string& lang, std::stop_token stop) {
  const fs::path wav = cache_path(text, lang);
  bool have = valid(wav);
  if (!have) {
    // Made under another name first: a run that is cut off leaves no half file to be taken as
    // valid later.
    fs::path part = wav;
    part.replace_extension(".part.wav");
    std::error_code ec;
    // Clears a leftover, so that a file found here after the run is the new one.
    fs::remove(part, ec);
    const ChildResult r = run_speech_script(script_, text, lang, part, SPEECH_SCRIPT_TIMEOUT, stop);
    // Tested before the result, so a run ended by shutdown is not logged as a failure.
    if (stop.stop_requested()) {
      fs::remove(part, ec);
      return;
    }
    if (!r.started || r.timed_out) {
      log_("Ses üretilemedi: " + r.error);
      fs::remove(part, ec);
    } else if (is_file(part)) {
      fs::rename(part, wav, ec);
      have = !ec;
      if (ec) log_("Ses üretilemedi: " + ec.message());
    } else {
      const std::string why = last_line(r.err);
      log_("Ses üretilemedi: " +
           (why.empty() ? "betik dosya yazmadı (çıkış kodu " + std::to_string(r.exit_code) + ")"
                        : why));
      // A file kept from before still speaks, whatever its size.
      have = is_file(wav);
    }
  }
  if (have) {
    play(wav, stop);
  } else {
    beep(stop);
  }
}

void Speaker::play(const fs::path& wav, std::stop_token stop) {
  const SoundResult r = play_wav(wav, stop);
  if (r.ok || stop.stop_requested()) return;
  // A missing sound output is logged once per Speaker, through a flag shared with beep(); other
  // failures are logged each time.
  if (r.unavailable) {
    bool first = false;
    {
      std::lock_guard lock(mu_);
      first = !unavailable_logged_;
      unavailable_logged_ = true;
    }
    if (first) log_("Ses çalınamadı: " + r.error);
    return;
  }
  log_("Ses çalınamadı: " + r.error);
}

void Speaker::beep(std::stop_token stop) {
  const SoundResult r = play_system_sound(SystemSound::Beep, stop);
  if (r.ok || stop.stop_requested()) return;
  bool say_it = !r.unavailable;
  if (r.unavailable) {
    std::lock_guard lock(mu_);
    say_it = !unavailable_logged_;
    unavailable_logged_ = true;
  }
  if (say_it) log_("Ses çalınamadı: " + r.error);
}

}  // namespace vantrel
