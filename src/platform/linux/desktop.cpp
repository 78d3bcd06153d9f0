// Desktop programs started for the user: the file opener, the clipboard tool, the browser
// lookup. None of them needs a right, so when the program runs as root for a desktop user they
// run as that user, with that user's home.

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/clock.hpp"
#include "platform/platform.hpp"

extern char** environ;

namespace vantrel {
namespace {

std::optional<uint32_t> parse_uid(const char* text) {
  if (!text || !*text) return std::nullopt;
  uint32_t v = 0;
  const char* end = text + std::strlen(text);
  auto [p, ec] = std::from_chars(text, end, v);
  if (ec != std::errc() || p != end || v == UINT32_MAX) return std::nullopt;
  return v;
}

// Everything a child needs, built before fork so the child only makes async-signal-safe calls.
struct Launch {
  std::vector<std::string> argv;
  std::vector<std::string> env;
  std::optional<DesktopUser> user;
  std::vector<gid_t> groups;

  std::vector<char*> args, envp;
  void prepare() {
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (user) {
      int n = 64;
      groups.resize(size_t(n));
      if (getgrouplist(user->name.c_str(), user->gid, groups.data(), &n) < 0) {
        groups.resize(size_t(n));
        if (getgrouplist(user->name.c_str(), user->gid, groups.data(), &n) < 0) n = 0;
      }
      groups.resize(size_t(n));
      if (groups.empty()) groups.push_back(user->gid);
    }
  }
  // In the child: becomes the user, then runs the program. Returns only on failure (errno set).
  void exec() {
    if (user && (setgroups(groups.size(), groups.data()) != 0 ||
                 setresgid(user->gid, user->gid, user->gid) != 0 ||
                 setresuid(user->uid, user->uid, user->uid) != 0))
      return;
    execvpe(args[0], args.data(), envp.data());
  }
};

Launch launch_for(std::vector<std::string> argv) {
  Launch l;
  l.argv = std::move(argv);
  l.user = desktop_user();
  if (l.user) {
    l.env = environment_for(*l.user);
  } else {
    for (char** e = environ; e && *e; ++e) l.env.emplace_back(*e);
  }
  l.prepare();
  return l;
}

void null_stdio(int keep_err = -1) {
  int devnull = ::open("/dev/null", O_RDWR);
  if (devnull < 0) return;
  dup2(devnull, 0);
  dup2(devnull, 1);
  dup2(keep_err >= 0 ? keep_err : devnull, 2);
}

std::mutex g_clip_mu;
ImageClipboardFn g_clip;

}  // namespace

std::optional<DesktopUser> desktop_user() {
  if (::geteuid() != 0) return std::nullopt;
  std::optional<uint32_t> uid = parse_uid(std::getenv("PKEXEC_UID"));
  if (!uid) uid = parse_uid(std::getenv("SUDO_UID"));
  if (!uid || *uid == 0) return std::nullopt;
  passwd pw{};
  passwd* found = nullptr;
  std::string buf(16384, '\0');
  if (::getpwuid_r(*uid, &pw, buf.data(), buf.size(), &found) != 0 || !found) return std::nullopt;
  DesktopUser u;
  u.uid = pw.pw_uid;
  u.gid = pw.pw_gid;
  u.name = pw.pw_name;
  u.home = pw.pw_dir ? pw.pw_dir : "/";
  return u;
}

std::vector<std::string> environment_for(const DesktopUser& user) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view v(*e);
    std::string_view name = v.substr(0, v.find('='));
    // Root's own folders and identity stay behind; the display and locale go along.
    if (name == "HOME" || name == "USER" || name == "LOGNAME" || name == "XDG_CONFIG_HOME" ||
        name == "XDG_DATA_HOME" || name == "XDG_CACHE_HOME" || name == "XDG_STATE_HOME" ||
        name == "XDG_RUNTIME_DIR" || name == "PKEXEC_UID" || name == "SUDO_UID" ||
        name == "SUDO_GID" || name == "SUDO_USER" || name == "SUDO_COMMAND" || name == "MAIL")
      continue;
    // A temporary folder the user cannot write to (root's own) would fail their programs.
    if (name == "TMPDIR") {
      struct stat st {};
      std::string dir(v.substr(v.find('=') + 1));
      if (::stat(dir.c_str(), &st) != 0 || !(st.st_uid == user.uid || (st.st_mode & S_IWOTH)))
        continue;
    }
    env.emplace_back(v);
  }
  env.push_back("HOME=" + user.home.string());
  env.push_back("USER=" + user.name);
  env.push_back("LOGNAME=" + user.name);
  const std::string run = "/run/user/" + std::to_string(user.uid);
  struct stat st {};
  if (::stat(run.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == user.uid)
    env.push_back("XDG_RUNTIME_DIR=" + run);
  return env;
}

std::optional<std::filesystem::path> find_on_path(std::string_view name,
                                                  std::string_view search_path) {
  for (size_t start = 0; start <= search_path.size();) {
    size_t end = std::min(search_path.find(':', start), search_path.size());
    std::string dir(search_path.substr(start, end - start));
    start = end + 1;
    if (dir.empty()) continue;  // an empty entry would mean the working folder
    std::string file = dir + "/" + std::string(name);
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(file.c_str(), X_OK) == 0)
      return std::filesystem::path(file);
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> find_browser(std::string_view search_path) {
  std::string path(search_path);
  if (path.empty()) {
    const char* env = std::getenv("PATH");
    path = env ? env : "/usr/local/bin:/usr/bin:/bin";
  }
  for (std::string_view name :
       {"chromium", "chromium-browser", "google-chrome-stable", "google-chrome", "microsoft-edge"})
    if (auto found = find_on_path(name, path)) return found;
  return std::nullopt;
}

bool open_with_default(const std::string& target, std::string* error) {
  Launch l = launch_for({"xdg-open", target});
  int status[2];
  if (pipe2(status, O_CLOEXEC) != 0) {
    if (error) *error = std::strerror(errno);
    return false;
  }
  // Twice forked: the opener may wait for the program it starts, and nobody waits for it.
  pid_t pid = fork();
  if (pid == 0) {
    ::close(status[0]);
    if (fork() != 0) _exit(0);
    setsid();
    null_stdio();
    l.exec();
    int e = errno;
    ssize_t ignored = ::write(status[1], &e, sizeof e);
    (void)ignored;
    _exit(127);
  }
  ::close(status[1]);
  if (pid < 0) {
    if (error) *error = std::strerror(errno);
    ::close(status[0]);
    return false;
  }
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  int e = 0;
  ssize_t got;
  while ((got = ::read(status[0], &e, sizeof e)) < 0 && errno == EINTR) {
  }
  ::close(status[0]);
  if (got == sizeof e) {
    if (error) *error = std::string("xdg-open: ") + std::strerror(e);
    return false;
  }
  return true;
}

void set_image_clipboard(ImageClipboardFn fn) {
  std::lock_guard lock(g_clip_mu);
  g_clip = std::move(fn);
}

ClipboardResult copy_image_file(const std::filesystem::path& png) {
  ImageClipboardFn hook;
  {
    std::lock_guard lock(g_clip_mu);
    hook = g_clip;
  }
  if (hook) return hook(png);

  ClipboardResult r;
  const char* path_env = std::getenv("PATH");
  if (!find_on_path("xclip", path_env ? path_env : "/usr/bin:/bin")) {
    r.error = "kullanılamıyor: pencere açık değil ve xclip yok";
    return r;
  }
  // xclip stays behind in the background to serve the selection: it gets a session of its own
  // and no pipe but the one for its error text, which is read once the first process ended.
  Launch l =
      launch_for({"xclip", "-selection", "clipboard", "-t", "image/png", "-i", png.string()});
  int err[2];
  if (pipe2(err, O_CLOEXEC | O_NONBLOCK) != 0) {
    r.error = std::strerror(errno);
    return r;
  }
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    null_stdio(err[1]);
    l.exec();
    const char* msg = "xclip başlatılamadı\n";
    ssize_t ignored = ::write(2, msg, std::strlen(msg));
    (void)ignored;
    _exit(127);
  }
  ::close(err[1]);
  if (pid < 0) {
    r.error = std::strerror(errno);
    ::close(err[0]);
    return r;
  }
  const auto clock = real_clock();
  const double deadline = clock->monotonic() + 20.0;
  int status = 0;
  bool ended = false;
  while (clock->monotonic() < deadline) {
    pid_t w = waitpid(pid, &status, WNOHANG);
    if (w == pid || (w < 0 && errno != EINTR)) {
      ended = w == pid;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::string text;
  char buf[512];
  ssize_t k;
  while ((k = ::read(err[0], buf, sizeof buf)) > 0 && text.size() < 4096)
    text.append(buf, size_t(k));
  ::close(err[0]);
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    r.error = "xclip: zaman aşımı";
    return r;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    r.error = "xclip: " + (text.empty() ? std::string("hata") : decode_output(text));
    return r;
  }
  r.ok = true;
  return r;
}

}  // namespace vantrel
