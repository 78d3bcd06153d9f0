#include "ui/native.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QLibraryInfo>
#include <QWidget>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// The toolkit's session-bus library keeps one buffer until the process ends, which the leak
// checker of a sanitized build reports at every exit. Nothing of ours is hidden by this.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
#endif

namespace vantrel {

void style_window(QWidget* win) {
  if (!win) return;
  // Let the toolkit create the native window now, as callers expect after styling.
  win->winId();
}

void set_clickthrough(QWidget* win, bool on) {
  if (!win) return;
  if (win->windowFlags().testFlag(Qt::WindowTransparentForInput) == on) return;
  bool visible = win->isVisible();
  // Changing window flags re-creates the native window, which hides it.
  win->setWindowFlag(Qt::WindowTransparentForInput, on);
  if (visible) win->show();
}

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

bool x_server_answers() {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  bool ok = xcb_connection_has_error(c) == 0;
  xcb_disconnect(c);
  return ok;
}

bool wayland_plugin_installed() {
  std::error_code ec;
  std::filesystem::path dir =
      QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString() + "/platforms";
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
    if (entry.path().filename().string().rfind("libqwayland", 0) == 0) return true;
  return false;
}

bool wayland_compositor_answers(const std::string& name) {
  std::string path = name;
  if (path.front() != '/') {
    std::string runtime = env("XDG_RUNTIME_DIR");
    if (runtime.empty()) return false;
    path = runtime + "/" + name;
  }
  sockaddr_un addr{};
  if (path.size() >= sizeof(addr.sun_path)) return false;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

DisplayCheck check_display() {
  const std::string display = env("DISPLAY");
  const std::string wayland = env("WAYLAND_DISPLAY");
  // The toolkit tries the platforms named in QT_QPA_PLATFORM in turn; unset, Wayland first when
  // WAYLAND_DISPLAY is set, then X.
  std::vector<std::string> platforms;
  std::stringstream chosen(env("QT_QPA_PLATFORM"));
  for (std::string p; std::getline(chosen, p, ';');)
    if (!p.empty()) platforms.push_back(p.substr(0, p.find(':')));
  if (platforms.empty()) platforms = {"wayland", "xcb"};

  DisplayCheck out;
  for (const std::string& p : platforms) {
    if (p == "xcb") {
      if (display.empty()) continue;
      if (x_server_answers()) return {DisplayCheck::State::usable, display};
      out = {DisplayCheck::State::unreachable, display};
    } else if (p.rfind("wayland", 0) == 0) {
      if (!wayland.empty() && wayland_plugin_installed() && wayland_compositor_answers(wayland))
        return {DisplayCheck::State::usable, {}};
    } else {
      return {DisplayCheck::State::usable, {}};
    }
  }
  return out;
}

}  // namespace vantrel
