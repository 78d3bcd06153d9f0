#include "modes/replay_mode.hpp"

#include "hub/app.hpp"
#include "modes/replay.hpp"

namespace vantrel {

std::filesystem::path replay_root(const std::filesystem::path& program_dir) {
  return program_dir / "kayitlar" / "_oynatma";
}

nlohmann::ordered_json replay_state(const std::string& file, const std::filesystem::path& root,
                                    bool voice, LogFn log) {
  std::filesystem::create_directories(root);
  Hub hub(root, std::move(log), /*live=*/false, voice);
  hub.start();
  replay(
      file, [&](const Event& e, double ts) { hub.on_event(e, ts); },
      [&](const FlowKey& k, double ts, bool has_data, bool lost) {
        hub.on_segment(k, ts, has_data, lost);
      },
      /*realtime=*/false);
  hub.stop();
  return hub.state().to_json();
}

}  // namespace vantrel
