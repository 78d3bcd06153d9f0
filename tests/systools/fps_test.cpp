/*
 * Tests frame statistics and the readers that feed them, from pure arithmetic up to real
 * processes. Hand-built frame histories check the rate, the 1 % low, the stutter count and the
 * graph. The reader is then driven by hand-fed rows, by a source that keeps ending, and by log
 * files on disk. With a fake clock a test waits until the background loop has gone to sleep before
 * it moves time on, whereas the log tests poll in real time. The monitor tests join frame data
 * with processor, memory and graphics readings.
 */
#include "systools/fps.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/fake/clock.hpp"
#include "platform/platform.hpp"
#include "systools/sysmon.hpp"

extern char** environ;

namespace vantrel {
namespace {
namespace fs = std::filesystem;

// Works from the newest frame backwards: a frame's stamp is its arrival, so the one before arrived
// its duration earlier. {10, 40} with end 100 gives stamps 99.96 and 100.0.
std::deque<Frame> series(const std::vector<double>& ms, double end) {
  // Frames back to back, the last one arriving at `end`.
  std::deque<Frame> out;
  double at = end;
  for (auto it = ms.rbegin(); it != ms.rend(); ++it) {
    out.push_front({at, *it});
    at -= *it / 1000.0;
  }
  return out;
}

TEST(FrameStats, Table) {
  struct Case {
    const char* name;
    std::vector<double> ms;
    double fps, low1, frametime;
    int jank;
  };
  std::vector<double> steady(600, 10.0);  // 6 s at 100 fps
  std::vector<double> six_slow = steady;
  // Indices 0, 50 … 250 lie well before the last 100 frames, so the slow ones touch the low and
  // the stutter count but not the rate of the last second.
  for (int i = 0; i < 6; ++i) six_slow[size_t(i * 50)] = 40.0;  // the 6 slowest of 600
  std::vector<double> one_slow(150, 10.0);
  one_slow[10] = 50.0;  // 150 frames: only the single slowest counts
  // The 1 % low comes from the slowest hundredth: 6 of 600 frames at 40 ms give 1000 / 40 = 25,
  // and 1 of 150 at 50 ms gives 1000 / 50 = 20.
  const Case cases[] = {
      {"steady", steady, 100.0, 100.0, 10.0, 0},
      {"600 frames, 6 slow", six_slow, 100.0, 25.0, 10.0, 6},
      {"150 frames, one slow", one_slow, 100.0, 20.0, 10.0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = stats(series(c.ms, 100.0), 100.0);
    ASSERT_TRUE(s);
    EXPECT_NEAR(s->fps, c.fps, 1e-6);
    EXPECT_NEAR(s->low1, c.low1, 1e-6);
    // Over all 600 frames of the second case the mean would be 10.3 ms; expecting 10.0 pins the
    // value to the recent frames.
    EXPECT_NEAR(s->frametime, c.frametime, 1e-6);
    EXPECT_EQ(s->jank, c.jank);
    // The graph holds the newest 120 frame times, oldest first. Each case needs at least 120
    // frames, or the index two lines down would wrap below zero.
    ASSERT_EQ(s->graph.size(), 120u);
    EXPECT_EQ(s->graph.back(), c.ms.back());
    EXPECT_EQ(s->graph.front(), c.ms[c.ms.size() - 120]);
  }
}

TEST(FrameStats, LowNeverAboveTheRateAndTooFewFrames) {
  // A fast last second after a slow history: the 1 % low of the history is capped at the rate.
  std::deque<Frame> f;
  for (int i = 0; i < 10; ++i) f.push_back({90.0 + i * 0.5, 5.0});
  f.push_back({99.5, 50.0});
  f.push_back({100.0, 50.0});
  auto s = stats(f, 100.0);
  ASSERT_TRUE(s);
  // Two frames of 50 ms make 2 / 0.1 s = 20: the rate follows from the frame times, not from
  // counting two arrivals in the second.
  EXPECT_NEAR(s->fps, 20.0, 1e-9);
  EXPECT_LE(s->low1, s->fps);
  // Exactly one frame in the last second: nothing.
  std::deque<Frame> one{{95.0, 10.0}, {99.9, 10.0}};
  EXPECT_FALSE(stats(one, 100.0));
  // The stutter rule: above 2.5 x the mean, and at least the mean + 8 ms.
  EXPECT_TRUE(is_jank(25.1, 10.0));
  // Exactly 2.5 x the mean is not a stutter yet; the comparison is strict.
  EXPECT_FALSE(is_jank(25.0, 10.0));
  EXPECT_FALSE(is_jank(9.0, 2.0));  // 2.5 x 2 = 5 < 9, but not above 2 + 8
  EXPECT_TRUE(is_jank(10.1, 2.0));
}

TEST(FpsReader, FeedSkipsBadLinesIgnoresNamesAndForgetsStaleProcesses) {
  auto clock = std::make_shared<FakeClock>();
  FpsReader r(nullptr, clock, {});
  // Column positions of program name, process id and frame time in the rows fed below.
  const size_t ia = 0, ip = 1, im = 2;
  for (int i = 0; i < 30; ++i) {
    const double now = 100.0 + i * 0.01;
    r.feed({"aion2.exe", "42", "10.0"}, ia, ip, im, now);
    r.feed({"DWM.EXE", "7", "10.0"}, ia, ip, im, now);  // ignored in any letter case
    // From here on each row is bad in one way: a zero time, an absurdly long one, an id that is no
    // number, a missing column. One of them slipping through would move the mean off 10.0 or break
    // the reader.
    r.feed({"aion2.exe", "42", "0"}, ia, ip, im, now);
    r.feed({"aion2.exe", "42", "5000"}, ia, ip, im, now);
    r.feed({"aion2.exe", "x", "10"}, ia, ip, im, now);
    r.feed({"aion2.exe", "42"}, ia, ip, im, now);
  }
  auto s = r.get(42, 100.3);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->app, "aion2.exe");
  EXPECT_NEAR(s->frametime, 10.0, 1e-9);
  EXPECT_FALSE(r.get(7, 100.3));
  // Process 7 presented just as often, so a count of one shows that ignored programs are left out
  // here too.
  EXPECT_EQ(r.presenting(100.3, 2.0).size(), 1u);
  // The last frame came at 100.29, which is 2.11 s before 102.4.
  EXPECT_FALSE(r.get(42, 102.4));  // newest frame more than 2 s old
  // By now the last frame is 30.71 s old. The window of 1000 s in the next check would still cover
  // it, so an empty result means that the history itself was dropped.
  r.prune(131.0);
  EXPECT_TRUE(r.presenting(131.0, 1000.0).empty());
}

// A source that ends at once, every time.
class QuickSource : public FrameSource {
 public:
  // The exit code 1 and the name below both turn up in the reader's log line, which the restart
  // test compares word for word.
  SourceExit run(std::stop_token, const FrameTimeSink&) override { return {1, ""}; }
  std::string name() const override { return "Kaynak"; }
};

TEST(FpsReader, RestartsWithDoublingDelays) {
  auto clock = std::make_shared<FakeClock>();
  std::vector<std::string> logs;
  // The log callback can run on the reader's own thread, so each access to `logs` takes this lock.
  std::mutex mu;
  FpsReader r(std::make_unique<QuickSource>(), clock, [&](std::string_view l) {
    std::lock_guard lock(mu);
    logs.emplace_back(l);
  });
  ASSERT_TRUE(r.start());
  for (size_t n = 1; n <= 7; ++n) {
    // Time moves only once the n-th delay has been asked for, and then by just that delay, so each
    // round lets one restart happen.
    ASSERT_TRUE(clock->wait_for_sleeps(n));
    clock->advance(clock->sleeps().back());
  }
  ASSERT_TRUE(clock->wait_for_sleeps(7));
  r.stop();
  auto sl = clock->sleeps();
  // Delays double from 4 s and stop at 60, where the next would have been 64. Only the first seven
  // are compared, as the reader may have asked for another before it stopped.
  EXPECT_EQ(std::vector<double>(sl.begin(), sl.begin() + 7),
            (std::vector<double>{4, 8, 16, 32, 60, 60, 60}));
  std::lock_guard lock(mu);
  ASSERT_FALSE(logs.empty());
  EXPECT_EQ(logs.front(), "Kaynak kapandi (kod 1); yeniden baslatiliyor");
}

TEST(FpsReader, WithoutASourceTheErrorIsMissing) {
  // No source is allowed: `start` then refuses, while rows can still be fed by hand as in the
  // tests above.
  FpsReader r(nullptr, std::make_shared<FakeClock>(), {});
  EXPECT_FALSE(r.start());
  EXPECT_EQ(r.error(), "missing");
}

// ---- MangoHud's logs

struct TempDir {
  fs::path path;
  TempDir() {
    // The process id keeps parallel test programs apart, the random number keeps two folders
    // within one test apart.
    path = fs::temp_directory_path() /
           ("vantrel_fps_" + std::to_string(::getpid()) + "_" + std::to_string(std::rand()));
    fs::create_directories(path);
  }
  ~TempDir() {
    // The overload with an error code does not throw on a failed removal; an exception leaving a
    // destructor would end the whole test program.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// A running process to own a log: MangoHud names its log after the program that wrote it, so the
// program gets a name no other process on the machine has.
struct FakeGame {
  pid_t pid = -1;
  // Six letters and a process id of up to seven digits stay within the 15 characters Linux keeps
  // of a process name.
  std::string name = "vtgame" + std::to_string(::getpid());
  explicit FakeGame(const fs::path& dir) {
    const fs::path exe = dir / name;
    // Linux names a process after the file it was started from, hence a copy under the new name
    // instead of `sleep` itself with another argv[0].
    fs::copy_file("/bin/sleep", exe);
    const std::string path = exe.string();
    // The 60 s also bound the life of the process should the test program die before the
    // destructor runs.
    const char* argv[] = {path.c_str(), "60", nullptr};
    posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ);
  }
  // The kill alone would leave a zombie until the test program ends; the wait reaps it.
  ~FakeGame() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

// Looks once more after the limit, so a condition that came true during the last pause still
// counts.
template <class P>
bool wait_until(P pred, double limit_s = 30) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit_s);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return pred();
}

TEST(MangoHudSource, FollowsTheNewestLogAndTimesItsRows) {
  // Locals are destroyed in reverse order: the reader goes first, then the process, then the
  // folders both were using.
  TempDir dir, bin;
  FakeGame game(bin.path);
  ASSERT_GT(game.pid, 0);
  const fs::path log = dir.path / (game.name + "_2026-12-21_01-11-09.csv");
  FpsReader r(mangohud_source(dir.path, real_clock(), {}), real_clock(), {});
  ASSERT_TRUE(r.start());
  // An empty folder is no final failure: the source keeps looking and picks up a log that appears
  // later.
  EXPECT_TRUE(wait_until([&] { return r.error() == "missing"; }));

  // The layout MangoHud 0.6.8 writes: system line, its values, the column header, rows.
  std::ofstream(log)
      << "os,cpu,gpu,ram,kernel,driver,cpuscheduler\n"
      << "Debian GNU/Linux 12 (bookworm),AMD EPYC,,24680700,6.18,4.5 Mesa 22.3.6,\n"
      << "fps,frametime,cpu_load,gpu_load,cpu_temp,gpu_temp,gpu_core_clock,gpu_mem_clock,"
         "gpu_vram_used,gpu_power,ram_used,elapsed\n";
  {
    // The rows are appended in a second step, as a running game would add them to a log that
    // already has its header.
    std::ofstream out(log, std::ios::app);
    // Frame times are in microseconds. Every tenth row, the last included, takes 50 ms and the
    // others 16 ms, hence ten stutters and a graph ending at 50.0 below.
    for (int i = 0; i < 100; ++i)
      out << "60.5," << (i % 10 == 9 ? 50000 : 16000) << ",9.6,0,0,0,0,0,0,0,0.25,"
          << (int64_t(i) * 16'000'000) << "\n";
  }
  EXPECT_TRUE(wait_until([&] { return r.get(game.pid, real_clock()->monotonic()).has_value(); }));
  auto s = r.get(game.pid, real_clock()->monotonic());
  ASSERT_TRUE(s);
  EXPECT_EQ(r.error(), "");
  EXPECT_EQ(s->app, game.name);
  // A history shorter than 120 frames gives a shorter graph, without padding.
  EXPECT_EQ(s->graph.size(), 100u);
  EXPECT_NEAR(s->graph.back(), 50.0, 1e-9);
  EXPECT_EQ(s->jank, 10);
  r.stop();
}

TEST(MangoHudSource, AnUnexpectedColumnHeaderIsAFormatError) {
  TempDir dir;
  std::vector<std::string> logs;
  std::mutex mu;
  FpsReader r(mangohud_source(dir.path, real_clock(),
                              [&](std::string_view l) {
                                std::lock_guard lock(mu);
                                logs.emplace_back(l);
                              }),
              real_clock(), {});
  // The temporary stream closes at the end of the statement, so the whole file is on disk before
  // the reader starts.
  std::ofstream(dir.path / "game_2026-12-21_01-11-09.csv") << "fps,cpu_load\n60,3\n";
  ASSERT_TRUE(r.start());
  EXPECT_TRUE(wait_until([&] { return r.error() == "format"; }));
  r.stop();
  std::lock_guard lock(mu);
  ASSERT_FALSE(logs.empty());
  EXPECT_EQ(logs.front(), "MangoHud: beklenmeyen baslik fps,cpu_load");
}

// A real MangoHud run under a virtual display with software rendering.
TEST(MangoHudSource, RealMangoHudRun) {
  for (const char* tool : {"mangohud", "glxgears", "Xvfb"})
    if (!find_on_path(tool, "/usr/bin:/bin")) GTEST_SKIP() << tool << " is not installed";
  TempDir dir;
  // Xvfb picks a free display and writes its number.
  const fs::path dfile = dir.path / "display";
  int dfd = ::open(dfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(dfd, 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Makes the file the server's descriptor 3, the number passed to -displayfd. It is opened
  // without O_CLOEXEC, so this holds even when it already is 3.
  posix_spawn_file_actions_adddup2(&fa, dfd, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Group 0 means a new group with the child's own id, so that a kill of the negative id reaches
  // its children too. The same attributes serve for the game below.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  pid_t xvfb = -1;
  const char* xargv[] = {"/usr/bin/Xvfb", "-displayfd", "3",   "-screen", "0",
                         "640x480x24",    "-nolisten",  "tcp", nullptr};
  ASSERT_EQ(posix_spawn(&xvfb, xargv[0], &fa, &attr, const_cast<char**>(xargv), environ), 0);
  ::close(dfd);
  std::string display;
  // The file exists before the server has written to it, so it is opened afresh at each look until
  // a line is there.
  wait_until([&] {
    std::ifstream in(dfile);
    return bool(std::getline(in, display)) && !display.empty();
  });
  ASSERT_FALSE(display.empty());

  FpsReader r(mangohud_source(dir.path, real_clock(), {}), real_clock(), {});
  ASSERT_TRUE(r.start());
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::string_view(*e).substr(0, 8) != "DISPLAY=") env.push_back(*e);
  env.push_back("DISPLAY=:" + display);
  env.push_back("LIBGL_ALWAYS_SOFTWARE=1");
  // The output folder must be the one the reader watches. The limit of 60 is what the wide bounds
  // of 30 and 90 at the end rest on.
  env.push_back("MANGOHUD_CONFIG=output_folder=" + dir.path.string() +
                ",autostart_log=1,log_duration=2,log_interval=0,fps_limit=60");
  // These pointers lead into the strings of `env`, which must not change any more until the
  // program is spawned.
  std::vector<char*> envp;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  pid_t gears = -1;
  const char* gargv[] = {"/usr/bin/mangohud", "glxgears", nullptr};
  ASSERT_EQ(posix_spawn(&gears, gargv[0], nullptr, &attr, const_cast<char**>(gargv), envp.data()),
            0);
  // The wrapper execs the program: the game's process is the one spawned.
  std::optional<FrameStats> s;
  wait_until(
      [&] {
        s = r.get(gears, real_clock()->monotonic());
        return s.has_value();
      },
      60);
  // Everything is stopped before the assertion on `s`: a failed ASSERT returns at once and would
  // leave both programs running.
  r.stop();
  ::kill(-gears, SIGKILL);
  ::waitpid(gears, nullptr, 0);
  ::kill(-xvfb, SIGTERM);
  ::waitpid(xvfb, nullptr, 0);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ASSERT_TRUE(s) << "no frames from MangoHud's log";
  EXPECT_TRUE(s->app.starts_with("glxgears")) << s->app;  // Debian names it by its arch
  EXPECT_GT(s->fps, 30.0);
  EXPECT_LT(s->fps, 90.0);
}

// ---- The performance monitor

TEST(PerfMonitor, UsersStartAndHaltAndTheGameIsFound) {
  // The monotonic time starts at 1000.0, which the frame stamps below build on.
  auto clock = std::make_shared<FakeClock>(1.7e9, 1000.0, FakeClock::Sleeps::BLOCK);
  // Set by the factory below and owned by the monitor; the test only borrows it to add frames by
  // hand.
  FpsReader* reader = nullptr;
  uint64_t idle = 0, total = 0;
  PerfMonitor mon(
      {}, clock,
      [&] {
        auto r = std::make_unique<FpsReader>(nullptr, clock, LogFn{});
        reader = r.get();
        return r;
      },
      [&] {
        SysMonHost h;
        // Each call adds 30 idle out of 100 ticks, so the difference of two readings is 70 % load.
        // A single reading has nothing to be compared with.
        h.cpu = [&]() -> std::optional<CpuTimes> {
          idle += 30;
          total += 100;
          return CpuTimes{idle, total};
        };
        h.memory = [] { return std::optional<MemoryInfo>(MemoryInfo{50, 8, 16}); };
        h.gpu = [] { return GpuReading{}; };
        return std::make_unique<SysMon>(h);
      });
  EXPECT_FALSE(mon.active());
  mon.want("fps", true);
  mon.want("panel", true);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->error(), "missing");
  // The loop samples once at the start and then sleeps: the first sample has no processor load.
  ASSERT_TRUE(clock->wait_for_sleeps(1));
  auto first = mon.snapshot();
  EXPECT_TRUE(first.sampled);
  EXPECT_FALSE(first.cpu);
  EXPECT_EQ(first.error, "missing");
  EXPECT_FALSE(first.game);

  // Two game processes: the first seen is taken.
  for (int i = 0; i < 50; ++i) {
    const double at = 1000.0 + i * 0.01;
    reader->add_frame(11, "AION2.exe", 10.0, at);
    reader->add_frame(12, "aion2.exe", 20.0, at);
    reader->add_frame(13, "other.exe", 5.0, at);
  }
  clock->advance(0.5);
  // A second sleep means that the loop has woken and finished its second sample, so the snapshot
  // already contains the frames added above.
  ASSERT_TRUE(clock->wait_for_sleeps(2));
  auto s = mon.snapshot();
  EXPECT_TRUE(s.game);
  ASSERT_TRUE(s.fps);
  EXPECT_NEAR(s.fps->frametime, 10.0, 1e-9);
  ASSERT_TRUE(s.cpu);
  EXPECT_NEAR(*s.cpu, 70.0, 1e-9);
  EXPECT_FALSE(s.gpu);  // nothing reports graphics load here

  // The game stops presenting for more than 2 s: no frame rate, the system values go on.
  clock->advance(3.0);
  // The clock now stands at 1003.5, and the newest frame is from 1000.49.
  ASSERT_TRUE(clock->wait_for_sleeps(3));
  s = mon.snapshot();
  EXPECT_FALSE(s.fps);
  EXPECT_FALSE(s.game);
  EXPECT_TRUE(s.cpu);

  mon.want("fps", false);
  // One user is left, so the monitor keeps running; only when the last one leaves does it halt and
  // clear its snapshot.
  EXPECT_TRUE(mon.active());
  mon.want("panel", false);
  EXPECT_FALSE(mon.active());
  EXPECT_FALSE(mon.snapshot().sampled);
  EXPECT_TRUE(to_json(mon.snapshot()).empty());
}

TEST(SysMon, ThisMachineReportsProcessorAndMemory) {
  auto m = read_memory();
  ASSERT_TRUE(m);
  EXPECT_GT(m->total_gib, 0.0);
  EXPECT_GT(m->pct, 0.0);
  EXPECT_LT(m->pct, 100.0);
  SysMon mon;
  EXPECT_FALSE(mon.sample(0).cpu);
  // The processor counters advance in ticks; without a pause the two readings could be equal and
  // give no load.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto s = mon.sample(0);
  ASSERT_TRUE(s.cpu);
  EXPECT_GE(*s.cpu, 0.0);
  EXPECT_LE(*s.cpu, 100.0);
}

TEST(SysMon, GraphicsLoadFromTheDriversFiles) {
  TempDir sys;
  fs::create_directories(sys.path / "class/drm/card0/device");
  // A connector's folder sits beside the cards and has no device files; it must not disturb the
  // search.
  fs::create_directories(sys.path / "class/drm/card0-DP-1");
  fs::create_directories(sys.path / "class/drm/card1/device");
  std::ofstream(sys.path / "class/drm/card0/device/gpu_busy_percent") << "37\n";
  std::ofstream(sys.path / "class/drm/card0/device/mem_info_vram_used") << "2147483648\n";
  std::ofstream(sys.path / "class/drm/card1/device/gpu_busy_percent") << "12\n";
  GpuReading g = read_gpu(sys.path);
  EXPECT_EQ(g.source, "amdgpu");
  EXPECT_EQ(g.busy, 37.0);
  // 2147483648 bytes / 1024³ = 2 GiB.
  EXPECT_EQ(g.vram_gib, 2.0);
}

}  // namespace
}  // namespace vantrel
