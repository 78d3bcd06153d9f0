// The elevated copy of a relaunch giving up root: each case runs in a child process started as
// root, which reports what it became through a pipe.

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "platform/platform.hpp"
#include "support/files.hpp"

namespace vantrel {
namespace {
namespace fs = std::filesystem;

using Report = std::map<std::string, std::string>;

// Runs `body` in a child process with the helpers' variables cleared and `env` set; what it
// puts in the report comes back here.
Report in_child(const std::map<std::string, std::string>& env,
                const std::function<void(Report&)>& body) {
  int p[2];
  if (pipe(p) != 0) return {{"fault", "pipe"}};
  pid_t pid = fork();
  if (pid == 0) {
    ::close(p[0]);
    for (const char* v : {"PKEXEC_UID", "SUDO_UID", "SUDO_GID"}) unsetenv(v);
    for (auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    Report r;
    body(r);
    std::string out;
    for (auto& [k, v] : r) out += k + "\t" + v + "\n";
    for (size_t done = 0; done < out.size();) {
      ssize_t n = ::write(p[1], out.data() + done, out.size() - done);
      if (n <= 0) break;
      done += size_t(n);
    }
    _exit(0);
  }
  ::close(p[1]);
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
  ::close(p[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  Report r;
  std::istringstream in(got);
  for (std::string line; std::getline(in, line);) {
    auto tab = line.find('\t');
    if (tab != std::string::npos) r[line.substr(0, tab)] = line.substr(tab + 1);
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) r["fault"] = "child ended abnormally";
  return r;
}

// The lines of a /proc status file that say who the process is and what it may do.
void status_of(const std::string& text, Report& r, const std::string& prefix = "") {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key = line.substr(0, colon);
    if (key == "Uid" || key == "Gid" || key.starts_with("Cap")) {
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(" \t"));
      for (char& c : value)
        if (c == '\t') c = ' ';
      r[prefix + key] = value;
    }
  }
}

std::string env_or_none(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "none";
}

void drop_and_report(Report& r) {
  RightsDrop d = drop_to_desktop_user();
  r["dropped"] = d.dropped ? "yes" : "no";
  r["error"] = d.error.empty() ? "none" : d.error;
  status_of(test::slurp("/proc/self/status"), r);
}

class Privilege : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the drop is made from root; this runs unprivileged";
  }
};

TEST_F(Privilege, DropsOnlyForTheUserTheHelperNamed) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string dropped, uid, gid;
    bool error;
  } cases[] = {
      {{}, "no", "0 0 0 0", "0 0 0 0", false},
      {{{"PKEXEC_UID", "65534"}},
       "yes",
       "65534 65534 65534 65534",
       "65534 65534 65534 65534",
       false},
      // pkexec's variable wins over sudo's.
      {{{"PKEXEC_UID", "65534"}, {"SUDO_UID", "0"}},
       "yes",
       "65534 65534 65534 65534",
       "65534 65534 65534 65534",
       false},
      {{{"SUDO_UID", "65534"}, {"SUDO_GID", "100"}},
       "yes",
       "65534 65534 65534 65534",
       "100 100 100 100",
       false},
      // Asked by root itself: nothing to give up.
      {{{"PKEXEC_UID", "0"}}, "no", "0 0 0 0", "0 0 0 0", false},
      // A value that names nobody must never leave the run as root.
      {{{"PKEXEC_UID", "65534x"}}, "no", "0 0 0 0", "0 0 0 0", true},
      {{{"PKEXEC_UID", ""}}, "no", "0 0 0 0", "0 0 0 0", true},
      {{{"PKEXEC_UID", "-1"}}, "no", "0 0 0 0", "0 0 0 0", true},
      {{{"SUDO_UID", "65534"}, {"SUDO_GID", "x"}}, "no", "0 0 0 0", "0 0 0 0", true},
      {{{"PKEXEC_UID", "3999999999"}}, "no", "0 0 0 0", "0 0 0 0", true},
  };
  for (const auto& c : cases) {
    std::string label;
    for (auto& [k, v] : c.env) label += k + "=" + v + " ";
    SCOPED_TRACE(label);
    Report r = in_child(c.env, drop_and_report);
    EXPECT_EQ(r["fault"], "");
    EXPECT_EQ(r["dropped"], c.dropped);
    EXPECT_EQ(r["Uid"], c.uid);
    EXPECT_EQ(r["Gid"], c.gid);
    EXPECT_EQ(r["error"] != "none", c.error) << r["error"];
  }
}

// A user of its own with a home, made for the test and removed after it.
class TemporaryUser : public Privilege {
 protected:
  void SetUp() override {
    Privilege::SetUp();
    if (IsSkipped()) return;
    auto found = run_child({"sh", "-c", "command -v useradd && command -v userdel"}, 10);
    if (!found.started || found.exit_code != 0) GTEST_SKIP() << "useradd is not installed";
    root_ = test::make_temp_dir("priv");
    fs::permissions(root_, fs::perms(0755));
    home_ = root_ / "home";
    name_ = "vtpriv" + std::to_string(getpid() % 100000);
    // Another test may hold the account files' lock for a moment.
    for (int attempt = 0; attempt < 40 && !made_; ++attempt) {
      auto r = run_child(
          {"useradd", "-M", "-d", home_.string(), "-U", "-s", "/usr/sbin/nologin", name_}, 20);
      made_ = r.started && r.exit_code == 0;
      if (!made_) std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    if (!made_) GTEST_SKIP() << "cannot add a temporary user";
    const passwd* pw = getpwnam(name_.c_str());
    ASSERT_NE(pw, nullptr);
    uid_ = pw->pw_uid;
    gid_ = pw->pw_gid;
    fs::create_directory(home_);
    ASSERT_EQ(chown(home_.c_str(), uid_, gid_), 0);
    fs::permissions(home_, fs::perms(0700));
  }
  void TearDown() override {
    if (made_)
      for (int attempt = 0; attempt < 40; ++attempt) {
        auto r = run_child({"userdel", name_}, 20);
        if (r.started && r.exit_code == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
      }
    if (!root_.empty()) fs::remove_all(root_);
  }

  fs::path root_, home_;
  std::string name_;
  bool made_ = false;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

uid_t owner_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_uid : uid_t(-1);
}

TEST_F(TemporaryUser, ElevatedCopyBecomesTheUserWithOnlyTheCaptureRight) {
  const std::string made = (home_ / "made").string();
  // Root's folders, as a helper that keeps the environment would leave them.
  Report r = in_child({{"PKEXEC_UID", std::to_string(uid_)},
                       {"HOME", "/root"},
                       {"XDG_CONFIG_HOME", "/root/.config"},
                       {"XDG_RUNTIME_DIR", "/root"}},
                      [&](Report& r) {
                        drop_and_report(r);
                        r["admin"] = is_admin() ? "yes" : "no";
                        r["HOME"] = env_or_none("HOME");
                        r["USER"] = env_or_none("USER");
                        r["XDG_CONFIG_HOME"] = env_or_none("XDG_CONFIG_HOME");
                        r["XDG_RUNTIME_DIR"] = env_or_none("XDG_RUNTIME_DIR");
                        std::ofstream(made) << "x";
                        // What the settings keep: the key is made on the first protect.
                        r["stored"] =
                            make_credential_protector()->protect("gizli").value_or("none");
                        auto raw = system_raw_sockets()->open("127.0.0.1");
                        r["raw"] = raw.socket ? "open" : raw.error;
                        // A program it starts: no capability in any set.
                        status_of(run_child({"cat", "/proc/self/status"}, 10).out, r, "child_");
                      });
  ASSERT_EQ(r["fault"], "");
  ASSERT_EQ(r["error"], "none");
  const std::string u = std::to_string(uid_), g = std::to_string(gid_);
  EXPECT_EQ(r["dropped"], "yes");
  EXPECT_EQ(r["Uid"], u + " " + u + " " + u + " " + u);
  EXPECT_EQ(r["Gid"], g + " " + g + " " + g + " " + g);
  EXPECT_EQ(r["CapEff"], "0000000000002000");  // CAP_NET_RAW, bit 13, alone
  EXPECT_EQ(r["CapPrm"], "0000000000002000");
  EXPECT_EQ(r["CapInh"], "0000000000000000");
  EXPECT_EQ(r["CapAmb"], "0000000000000000");
  EXPECT_EQ(r["admin"], "yes");
  EXPECT_EQ(r["raw"], "open");
  EXPECT_EQ(r["HOME"], home_.string());
  EXPECT_EQ(r["USER"], name_);
  EXPECT_EQ(r["XDG_CONFIG_HOME"], "none");
  EXPECT_EQ(r["XDG_RUNTIME_DIR"], "none");
  EXPECT_EQ(r["child_Uid"], u + " " + u + " " + u + " " + u);
  for (const char* set : {"child_CapEff", "child_CapPrm", "child_CapInh", "child_CapAmb"})
    EXPECT_EQ(r[set], "0000000000000000") << set;

  EXPECT_EQ(owner_of(made), uid_);
  const fs::path key_dir = home_ / ".config" / "vantrel";
  EXPECT_EQ(owner_of(key_dir), uid_);
  EXPECT_EQ(owner_of(key_dir / "anahtar"), uid_);
  ASSERT_NE(r["stored"], "none");

  // The user's next plain run opens what the elevated run stored.
  const std::string stored = r["stored"];
  Report later = in_child({{"HOME", home_.string()}}, [&](Report& r) {
    if (setgroups(0, nullptr) != 0 || setgid(gid_) != 0 || setuid(uid_) != 0) return;
    r["plain"] = make_credential_protector()->unprotect(stored).value_or("none");
  });
  EXPECT_EQ(later["plain"], "gizli");
}

}  // namespace
}  // namespace vantrel
