#pragma once
// A keyboard for the hotkey services' own logic, without a desktop: combinations that "another
// program" holds, and presses the test sends. The X server's real grabs are tested under Xvfb.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <utility>
#include <vector>

#include "platform/desktop.hpp"
#include "ui/hotkeys.hpp"

namespace vantrel::test {

class ScriptedKeyboard {
 public:
  // Held by another program: grabbing it fails.
  void take(Combo c) {
    std::lock_guard lock(mu_);
    taken_.insert({c.mods, c.vk});
  }
  // One press of a combination; it reaches the service if the service grabbed it.
  void press(Combo c) {
    {
      std::lock_guard lock(mu_);
      presses_.push_back(c);
    }
    cv_.notify_all();
  }
  // The combinations grabbed so far, with their ids (modifiers as passed, MOD_NOREPEAT too).
  std::vector<std::pair<int, Combo>> grabbed() const {
    std::lock_guard lock(mu_);
    return grabbed_;
  }
  // A stop before next_press has to end the service too: the grabber can hold up its
  // registration until the test lets it go on.
  void hold_registration() {
    std::lock_guard lock(mu_);
    held_ = true;
  }
  void release_registration() {
    {
      std::lock_guard lock(mu_);
      held_ = false;
    }
    cv_.notify_all();
  }
  bool registering() const {
    std::lock_guard lock(mu_);
    return registering_;
  }

  KeyGrabberOpener opener() {
    return [this] {
      KeyGrabberOpen out;
      out.grabber = std::make_unique<Grabber>(*this);
      return out;
    };
  }

 private:
  class Grabber : public KeyGrabber {
   public:
    explicit Grabber(ScriptedKeyboard& k) : k_(k) {}
    // Like the desktop's: the grabs go with the grabber.
    ~Grabber() override {
      std::lock_guard lock(k_.mu_);
      std::erase_if(k_.grabbed_, [this](const auto& g) { return mine_.count(g.first) > 0; });
    }
    bool grab(int id, uint32_t mods, uint32_t vk) override {
      std::unique_lock lock(k_.mu_);
      k_.registering_ = true;
      k_.cv_.wait(lock, [&] { return !k_.held_; });
      if (k_.taken_.count({mods & ~MOD_NOREPEAT, vk})) return false;
      k_.grabbed_.push_back({id, Combo{mods, vk}});
      mine_.insert(id);
      return true;
    }
    std::optional<int> next_press(std::stop_token stop) override {
      std::unique_lock lock(k_.mu_);
      std::condition_variable_any& cv = k_.cv_;
      for (;;) {
        if (!cv.wait(lock, stop, [&] { return !k_.presses_.empty(); })) return std::nullopt;
        Combo c = k_.presses_.front();
        k_.presses_.pop_front();
        for (const auto& [id, g] : k_.grabbed_)
          if ((g.mods & ~MOD_NOREPEAT) == c.mods && g.vk == c.vk) return id;
      }
    }

   private:
    ScriptedKeyboard& k_;
    std::set<int> mine_;
  };

  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  std::set<std::pair<uint32_t, uint32_t>> taken_;
  std::deque<Combo> presses_;
  std::vector<std::pair<int, Combo>> grabbed_;
  bool held_ = false;
  bool registering_ = false;
};

}  // namespace vantrel::test
