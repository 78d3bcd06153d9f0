// Against the real streaming program (see support/obs_studio.hpp): each test starts its own.

#include "support/obs_studio.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "outputs/clips.hpp"

namespace vantrel {
namespace {

using test::ObsStudio;
using test::wait_until;

TEST(ObsStudioPeer, WithoutPasswordTheReplayBufferIsSavedToAFile) {
  if (auto why = ObsStudio::unavailable()) GTEST_SKIP() << *why;
  const auto t0 = std::chrono::steady_clock::now();
  ObsStudio obs;
  ASSERT_TRUE(obs.ready()) << obs.log_text();
  const double up_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

  ClipResult status = ClipSaver::request("127.0.0.1", ObsStudio::PORT, "", "GetReplayBufferStatus");
  EXPECT_EQ(status, (ClipResult{true, "ok"}));
  // A password given to a server that asks none is simply not used.
  EXPECT_TRUE(ClipSaver::request("127.0.0.1", ObsStudio::PORT, "unused", "GetVersion").ok);

  ASSERT_TRUE(obs.warm_up()) << obs.log_text();
  const size_t before = obs.replays().size();
  EXPECT_EQ(ClipSaver::request("127.0.0.1", ObsStudio::PORT, "", "SaveReplayBuffer"),
            (ClipResult{true, "ok"}));
  ASSERT_TRUE(wait_until([&] { return obs.replays().size() > before; }, 60.0));
  for (const auto& f : obs.replays()) {
    EXPECT_EQ(f.extension(), ".mkv");
    EXPECT_EQ(f.filename().string().rfind("Replay", 0), 0u) << f;
    // A Matroska file begins with the EBML magic.
    EXPECT_EQ(test::slurp(f).substr(0, 4), std::string("\x1a\x45\xdf\xa3")) << f;
  }
  // A request OBS refuses comes back with its comment.
  ClipResult bad = ClipSaver::request("127.0.0.1", ObsStudio::PORT, "", "NoSuchRequest");
  EXPECT_FALSE(bad.ok);
  EXPECT_FALSE(bad.info.empty());
  std::cout << "obs-studio answered after " << up_s << " s\n";
}

TEST(ObsStudioPeer, PasswordRightWrongAndMissing) {
  if (auto why = ObsStudio::unavailable()) GTEST_SKIP() << *why;
  const std::string password = "vantrel-pw-123";
  ObsStudio obs(password);
  ASSERT_TRUE(obs.ready()) << obs.log_text();
  EXPECT_EQ(ClipSaver::request("127.0.0.1", ObsStudio::PORT, password, "GetReplayBufferStatus"),
            (ClipResult{true, "ok"}));
  EXPECT_EQ(ClipSaver::request("127.0.0.1", ObsStudio::PORT, "wrong-password", "GetVersion"),
            (ClipResult{false, std::string(OBS_AUTH_FAILED)}));
  EXPECT_EQ(ClipSaver::request("127.0.0.1", ObsStudio::PORT, "", "GetVersion"),
            (ClipResult{false, std::string(OBS_WANTS_PASSWORD)}));
  // The program is still there for the right one afterwards.
  EXPECT_TRUE(ClipSaver::request("127.0.0.1", ObsStudio::PORT, password, "GetVersion").ok);
}

}  // namespace
}  // namespace vantrel
