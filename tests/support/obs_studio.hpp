#pragma once
// Debian's obs-studio as the real peer of the replay clips: started on a virtual display of its
// own (Xvfb, software rendering) with a prepared configuration in a temporary home (its WebSocket
// server on loopback port 4455, with or without a password, a Simple-output profile whose replay
// buffer starts with the program and writes into `out_dir()`). The test process first moves into
// a private network namespace with only loopback up, so the program's look-ups at start never
// leave the machine, and parallel tests never meet on the port.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "outputs/clips.hpp"
#include "support/files.hpp"

extern char** environ;

namespace vantrel::test {

inline bool program_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "";
  size_t at = 0;
  while (at <= p.size()) {
    size_t end = p.find(':', at);
    if (end == std::string::npos) end = p.size();
    if (::access((p.substr(at, end - at) + "/" + name).c_str(), X_OK) == 0) return true;
    at = end + 1;
  }
  return false;
}

// Waits for `cond` up to `limit_s` seconds, looking every 100 ms.
inline bool wait_until(const std::function<bool()>& cond, double limit_s) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit_s);
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return cond();
}

class ObsStudio {
 public:
  static constexpr int PORT = 4455;

  // Why the peer cannot run here, or nothing. Moves the process into its private network
  // namespace: call it first in the test, before any thread starts.
  static std::optional<std::string> unavailable() {
    if (!program_on_path("obs")) return "obs-studio is not installed (scripts/bootstrap)";
    if (!program_on_path("Xvfb")) return "Xvfb is not installed";
    if (::unshare(CLONE_NEWNET) != 0)
      return std::string("no private network namespace: ") + std::strerror(errno);
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq r{};
    std::strcpy(r.ifr_name, "lo");
    bool up = s >= 0 && ::ioctl(s, SIOCGIFFLAGS, &r) == 0;
    r.ifr_flags |= IFF_UP | IFF_RUNNING;
    up = up && ::ioctl(s, SIOCSIFFLAGS, &r) == 0;
    if (s >= 0) ::close(s);
    if (!up) return "loopback cannot be brought up";
    return std::nullopt;
  }

  explicit ObsStudio(std::optional<std::string> password = std::nullopt)
      : password_(std::move(password)), dir_(make_temp_dir("obs")) {
    namespace fs = std::filesystem;
    fs::create_directories(out_dir());
    fs::create_directories(dir_ / "xdg");
    ::chmod((dir_ / "xdg").c_str(), 0700);
    write_config();
    start_display();
    if (display_.empty()) return;
    std::vector<std::string> env = environment();
    std::vector<std::string> args = {"obs", "--multi", "--disable-missing-files-check",
                                     "--startreplaybuffer"};
    obs_ = spawn("/usr/bin/obs", args, env, dir_ / "obs.log", true);
  }

  ~ObsStudio() {
    stop(obs_);
    stop(xvfb_);
    std::filesystem::remove_all(dir_);
  }
  ObsStudio(const ObsStudio&) = delete;
  ObsStudio& operator=(const ObsStudio&) = delete;

  std::filesystem::path out_dir() const { return dir_ / "out"; }
  const std::string& display() const { return display_; }

  // Waits until the WebSocket server answers a request (GetVersion); false when the program
  // ended or `limit_s` passed first.
  bool ready(double limit_s = 90.0) {
    if (obs_ <= 0) return false;
    bool up = wait_until(
        [&] {
          if (ended(obs_)) return true;
          return ClipSaver::request("127.0.0.1", PORT, password_.value_or(""), "GetVersion").ok;
        },
        limit_s);
    return up && obs_ > 0;
  }

  // Files the replay buffer wrote so far.
  std::vector<std::filesystem::path> replays() const {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(out_dir(), ec))
      if (e.is_regular_file() && e.file_size() > 0) out.push_back(e.path());
    return out;
  }

  // Saves the buffer until a first file exists, so that a test's own save finds a buffer that
  // has something in it. The request is repeated every few seconds while the buffer fills.
  bool warm_up(double limit_s = 90.0) {
    auto last = std::chrono::steady_clock::now() - std::chrono::seconds(10);
    return wait_until(
        [&] {
          if (!replays().empty()) return true;
          if (std::chrono::steady_clock::now() - last > std::chrono::seconds(4)) {
            last = std::chrono::steady_clock::now();
            ClipSaver::request("127.0.0.1", PORT, password_.value_or(""), "SaveReplayBuffer");
          }
          return false;
        },
        limit_s);
  }

  std::string log_text() const { return slurp(dir_ / "obs.log"); }

 private:
  void write_config() const {
    namespace fs = std::filesystem;
    const fs::path cfg = dir_ / "home" / ".config" / "obs-studio";
    fs::create_directories(cfg / "basic" / "profiles" / "Vantrel");
    fs::create_directories(cfg / "basic" / "scenes");
    fs::create_directories(cfg / "plugin_config" / "obs-websocket");
    const bool auth = password_.has_value();
    std::ofstream(cfg / "global.ini")
        << "[General]\nPre19Defaults=false\nPre21Defaults=false\nPre23Defaults=false\n"
           "Pre24.1Defaults=false\nFirstRun=true\nLastVersion=486539266\n"
           "EnableAutoUpdates=false\nConfirmOnExit=false\n\n"
           "[Basic]\nProfile=Vantrel\nProfileDir=Vantrel\nSceneCollection=Vantrel\n"
           "SceneCollectionFile=Vantrel\n\n"
           "[OBSWebSocket]\nFirstLoad=false\nServerEnabled=true\nServerPort="
        << PORT << "\nAlertsEnabled=false\nAuthRequired=" << (auth ? "true" : "false")
        << "\nServerPassword=" << password_.value_or("") << "\n";
    std::ofstream(cfg / "plugin_config" / "obs-websocket" / "config.json")
        << "{\"first_load\": false, \"server_enabled\": true, \"server_port\": " << PORT
        << ", \"alerts_enabled\": false, \"auth_required\": " << (auth ? "true" : "false")
        << ", \"server_password\": \"" << password_.value_or("") << "\"}\n";
    std::ofstream(cfg / "basic" / "profiles" / "Vantrel" / "basic.ini")
        << "[General]\nName=Vantrel\n[Video]\nBaseCX=640\nBaseCY=360\nOutputCX=640\n"
           "OutputCY=360\nFPSType=0\nFPSCommon=30\n[Audio]\nSampleRate=48000\n"
           "ChannelSetup=Stereo\n[Output]\nMode=Simple\n[SimpleOutput]\nFilePath="
        << out_dir().string()
        << "\nRecFormat=mkv\nRecFormat2=mkv\nRecQuality=Small\nRecEncoder=x264\n"
           "StreamEncoder=x264\nPreset=ultrafast\nVBitrate=1000\nABitrate=128\n"
           "FileNameWithoutSpace=true\nRecRB=true\nRecRBTime=20\nRecRBSize=256\n"
           "RecRBPrefix=Replay\n";
    std::ofstream(cfg / "basic" / "scenes" / "Vantrel.json") << R"({"name": "Vantrel",
 "current_scene": "Scene", "current_program_scene": "Scene",
 "scene_order": [{"name": "Scene"}], "groups": [], "quick_transitions": [],
 "current_transition": "Fade", "transition_duration": 300, "transitions": [],
 "sources": [
  {"id": "scene", "versioned_id": "scene", "name": "Scene",
   "settings": {"id_counter": 1, "custom_size": false, "items": [
     {"name": "Red", "id": 1, "visible": true, "locked": false, "rot": 0.0,
      "pos": {"x": 0.0, "y": 0.0}, "scale": {"x": 1.0, "y": 1.0}, "align": 5,
      "bounds_type": 0, "bounds_align": 0, "bounds": {"x": 0.0, "y": 0.0}}]}},
  {"id": "color_source", "versioned_id": "color_source_v3", "name": "Red",
   "settings": {"color": 4278190335, "width": 320, "height": 180}}]}
)";
  }

  void start_display() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    std::vector<std::string> args = {"Xvfb",      "-displayfd", std::to_string(fds[1]),
                                     "-screen",   "0",          "1280x800x24",
                                     "-nolisten", "tcp"};
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    xvfb_ = spawn("/usr/bin/Xvfb", args, env, dir_ / "xvfb.log", true);
    ::close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c;
    while (xvfb_ > 0 && ::poll(&p, 1, 30000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n')
      number += c;
    ::close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }

  std::vector<std::string> environment() const {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string v = *e;
      bool drop = false;
      for (const char* k :
           {"QT_QPA_PLATFORM=", "DISPLAY=", "HOME=", "XDG_CONFIG_HOME=", "XDG_RUNTIME_DIR=",
            "LIBGL_ALWAYS_SOFTWARE=", "ASAN_OPTIONS=", "UBSAN_OPTIONS=", "LD_PRELOAD="})
        drop = drop || v.rfind(k, 0) == 0;
      if (!drop) env.push_back(v);
    }
    env.push_back("DISPLAY=" + display_);
    env.push_back("HOME=" + (dir_ / "home").string());
    env.push_back("XDG_CONFIG_HOME=" + (dir_ / "home" / ".config").string());
    env.push_back("XDG_RUNTIME_DIR=" + (dir_ / "xdg").string());
    env.push_back("LIBGL_ALWAYS_SOFTWARE=1");
    env.push_back("QT_QPA_PLATFORM=xcb");
    return env;
  }

  // In its own session, so that the whole group can be stopped.
  static pid_t spawn(const std::string& exe, std::vector<std::string> args,
                     std::vector<std::string> env, const std::filesystem::path& log,
                     bool own_session) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    posix_spawnattr_t at;
    posix_spawnattr_init(&at);
    if (own_session) posix_spawnattr_setflags(&at, POSIX_SPAWN_SETSID);
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, exe.c_str(), &fa, &at, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&at);
    return rc == 0 ? pid : -1;
  }

  // Reaps a program that ended, and whatever it left in its group.
  static bool ended(pid_t& pid) {
    int status;
    if (pid <= 0) return true;
    if (::waitpid(pid, &status, WNOHANG) != pid) return false;
    ::kill(-pid, SIGKILL);
    pid = -1;
    return true;
  }

  // The program has no shutdown of its own on a signal; its files are complete by then.
  static void stop(pid_t& pid) {
    if (pid <= 0) return;
    ::kill(-pid, SIGTERM);
    int status;
    if (!wait_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 15.0)) {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
    pid = -1;
  }

  std::optional<std::string> password_;
  std::filesystem::path dir_;
  std::string display_;
  pid_t xvfb_ = -1, obs_ = -1;
};

}  // namespace vantrel::test
