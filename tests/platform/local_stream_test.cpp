/*
 * Checks the order of candidate socket paths built from environment folders, then drives a real
 * Unix stream socket from connection to the peer's close. Both ends live in one thread: the
 * listener's backlog completes the connect before accept is called, and the few bytes sent fit the
 * kernel's buffers, so no call waits on another.
 */
#include "platform/local_stream.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <map>

#include "support/files.hpp"

namespace vantrel {
namespace {

TEST(ChatClientPaths, RuntimeFolderAndItsSandboxesThenTheTemporaryFolders) {
  struct Case {
    std::map<std::string, std::string> env;
    std::vector<std::string> dirs;
  };
  const std::vector<Case> cases = {
      {{}, {"/tmp"}},
      {{{"XDG_RUNTIME_DIR", "/run/user/1000"}, {"TMPDIR", "/var/tmp"}},
       {"/run/user/1000", "/run/user/1000/app/com.discordapp.Discord",
        "/run/user/1000/snap.discord", "/var/tmp", "/tmp"}},
      // Empty and repeated folders are tried once, in their first place.
      {{{"XDG_RUNTIME_DIR", ""}, {"TMPDIR", "/tmp"}, {"TMP", "/t"}, {"TEMP", "/t"}},
       {"/tmp", "/t"}},
  };
  for (const auto& c : cases) {
    // Keeps an unset variable (nullopt) apart from one set to an empty string, which the third
    // case needs.
    EnvLookup env = [&](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    std::vector<std::filesystem::path> want;
    for (const auto& d : c.dirs) want.push_back(std::filesystem::path(d) / "discord-ipc-7");
    EXPECT_EQ(chat_client_paths(7, env), want) << c.dirs.front();
  }
}

TEST(UnixSocket, ConnectsWritesReadsAndSeesThePeerClose) {
  const auto dir = test::make_temp_dir("sock");
  const auto path = dir / "s";
  const int lfd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(lfd, 1), 0);

  std::string error;
  // No socket file has this name, so the connect must return null and explain itself in error.
  EXPECT_EQ(connect_unix_socket(dir / "missing", &error), nullptr);
  EXPECT_FALSE(error.empty());

  auto s = connect_unix_socket(path, &error);
  ASSERT_NE(s, nullptr);
  const int peer = ::accept(lfd, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  ASSERT_TRUE(s->write_all("hello", error));
  char buf[5];
  ASSERT_EQ(::recv(peer, buf, 5, MSG_WAITALL), 5);
  EXPECT_EQ(std::string(buf, 5), "hello");

  // All three bytes are queued before the close, so they stay readable: the first read takes "ab",
  // the second finds only "c" and then the end.
  ASSERT_EQ(::send(peer, "abc", 3, 0), 3);
  ::close(peer);
  EXPECT_EQ(s->read_exact(2, error), "ab");
  EXPECT_EQ(s->read_exact(2, error), std::nullopt);  // one byte, then the end
  EXPECT_EQ(error, "closed");
  // Writing to a peer that has gone is an error, never a signal that ends the process.
  error.clear();
  bool ok = true;
  // The failure may take up to three writes to show; stopping at the first one keeps its error
  // text.
  for (int i = 0; i < 3 && ok; ++i) ok = s->write_all("x", error);
  EXPECT_FALSE(ok);
  EXPECT_FALSE(error.empty());

  ::close(lfd);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vantrel
