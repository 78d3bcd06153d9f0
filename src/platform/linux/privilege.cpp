// Giving up root after an elevated start. The helper that started this copy says who asked for
// it; the copy becomes that user and keeps one capability, the raw capture right, so the files
// it makes are the user's and the programs it starts get no right at all.

#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.hpp"

namespace vantrel {
namespace {

constexpr unsigned CAP_NET_RAW_BIT = 13;

std::optional<uint32_t> parse_id(std::string_view text) {
  uint32_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // (uid_t)-1 means "unchanged" to the set*id calls.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v == UINT32_MAX)
    return std::nullopt;
  return v;
}

std::string system_error(const char* call) {
  return std::string(call) + ": " + std::strerror(errno);
}

bool set_capabilities(uint32_t permitted, uint32_t effective) {
  __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  data[0].permitted = permitted;
  data[0].effective = effective;
  return syscall(SYS_capset, &head, data) == 0;
}

bool owned_dir(const std::string& path, uid_t uid) {
  struct stat st {};
  return !path.empty() && path.front() == '/' && ::stat(path.c_str(), &st) == 0 &&
         S_ISDIR(st.st_mode) && st.st_uid == uid;
}

// The session variables as the user's own login would have them: home and names from the
// account, folders only where they are the user's (a helper may have kept root's).
void settle_environment(const passwd& pw) {
  setenv("HOME", pw.pw_dir, 1);
  setenv("USER", pw.pw_name, 1);
  setenv("LOGNAME", pw.pw_name, 1);
  for (const char* name :
       {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
    const char* v = std::getenv(name);
    if (!v) continue;
    struct stat st {};
    bool mine = v[0] == '/' && (::stat(v, &st) != 0 ? errno == ENOENT : st.st_uid == pw.pw_uid);
    if (!mine) unsetenv(name);
  }
  const std::string run = "/run/user/" + std::to_string(pw.pw_uid);
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && !owned_dir(runtime, pw.pw_uid)) {
    unsetenv("XDG_RUNTIME_DIR");
    runtime = nullptr;
  }
  if (!runtime && owned_dir(run, pw.pw_uid)) setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
  struct stat bus {};
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS") && ::stat((run + "/bus").c_str(), &bus) == 0 &&
      bus.st_uid == pw.pw_uid)
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + run + "/bus").c_str(), 1);
  // A folder only root may enter would make every relative path fail.
  if (::access(".", X_OK) != 0) {
    int moved = ::chdir(pw.pw_dir);
    if (moved != 0) moved = ::chdir("/");
    (void)moved;
  }
}

}  // namespace

RightsDrop drop_to_desktop_user() {
  RightsDrop r;
  if (::geteuid() != 0) return r;
  const char* asked = std::getenv("PKEXEC_UID");
  const char* asked_name = "PKEXEC_UID";
  const char* group = nullptr;
  if (!asked) {
    asked = std::getenv("SUDO_UID");
    asked_name = "SUDO_UID";
    group = std::getenv("SUDO_GID");
  }
  if (!asked) return r;  // root started it itself: nobody else to act for
  auto uid = parse_id(asked);
  if (!uid) {
    r.error = std::string(asked_name) + " geçersiz: \"" + asked + "\"";
    return r;
  }
  if (*uid == 0) return r;
  std::optional<uint32_t> gid;
  if (group && !(gid = parse_id(group))) {
    r.error = std::string("SUDO_GID geçersiz: \"") + group + "\"";
    return r;
  }

  passwd pw{};
  passwd* found = nullptr;
  std::string buf(16384, '\0');
  if (::getpwuid_r(*uid, &pw, buf.data(), buf.size(), &found) != 0 || !found) {
    r.error = "kullanıcı bulunamadı: " + std::to_string(*uid);
    return r;
  }
  if (!gid) gid = pw.pw_gid;

  // Keep the permitted set across the change of user; everything but the one right goes after.
  if (::prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0) {
    r.error = system_error("prctl(PR_SET_KEEPCAPS)");
    return r;
  }
  gid_t g = *gid;
  if (::initgroups(pw.pw_name, g) != 0 && ::setgroups(1, &g) != 0) {
    r.error = system_error("setgroups");
    return r;
  }
  if (::setresgid(g, g, g) != 0) {
    r.error = system_error("setresgid");
    return r;
  }
  if (::setresuid(*uid, *uid, *uid) != 0) {
    r.error = system_error("setresuid");
    return r;
  }
  const uint32_t net_raw = 1u << CAP_NET_RAW_BIT;
  if (!set_capabilities(net_raw, net_raw)) {
    r.error = system_error("capset");
    set_capabilities(0, 0);
    return r;
  }
  if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL) {
    r.error = system_error("prctl(PR_CAP_AMBIENT)");
    return r;
  }
  ::prctl(PR_SET_KEEPCAPS, 0, 0, 0, 0);

  // Trust the result only when it can be seen: no id left at root and no way back to it.
  uid_t ru, eu, su;
  gid_t rg, eg, sg;
  if (::getresuid(&ru, &eu, &su) != 0 || ru != *uid || eu != *uid || su != *uid ||
      ::getresgid(&rg, &eg, &sg) != 0 || rg != g || eg != g || sg != g || ::setuid(0) == 0) {
    r.error = "kullanıcı değiştirilemedi";
    return r;
  }
  settle_environment(pw);
  r.dropped = true;
  return r;
}

}  // namespace vantrel
