// The window modes of a build without the window toolkit: they say so and end with status 1.

#include <cstdio>

#include "modes/window_mode.hpp"
#include "platform/files.hpp"
#include "platform/platform.hpp"
#include "shell/i18n.hpp"
#include "shell/json.hpp"
#include "shell/settings.hpp"

namespace vantrel {

std::optional<std::string> no_display_line() {
  // In the language the user chose; the settings file is only read.
  if (auto text = read_regular_file(program_dir() / "ayarlar.json");
      text && text->size() < (1u << 20))
    set_lang(read_overlay_settings(parse_settings(*text)).lang);
  return t("st_no_window_build");
}

namespace {

int refuse() {
  std::fprintf(stderr, "%s\n", no_display_line()->c_str());
  return 1;
}

}  // namespace

int replay_window_mode(const Options&, int, char**) { return refuse(); }

int live_window_mode(const Options&, const std::vector<std::string>&, int, char**) {
  return refuse();
}

}  // namespace vantrel
