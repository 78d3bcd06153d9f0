// Settings file bytes -> load -> save -> load: the second load must give the same document, the
// written text must be pure ASCII, a broken file must be kept aside before it is replaced, a
// credential that cannot be protected must never reach the file, and nothing may crash. The
// bytes are also tried as a stored credential.
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <tuple>

#include "platform/fake/credentials.hpp"
#include "platform/linux/credentials.hpp"
#include "shell/json.hpp"
#include "shell/settings.hpp"

namespace {

namespace fs = std::filesystem;

fs::path work_dir() {
  static fs::path dir = [] {
    // tmpfs when there is one: each save syncs its file.
    fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string tmpl = (base / "vantrel-fuzz-settings-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) abort();
    return fs::path(tmpl);
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantrel;
  static auto fake = std::make_shared<FakeCredentialProtector>();
  static LinuxCredentialProtector real(work_dir() / "keys");
  static const std::string sample = *real.protect("sample");
  std::string bytes(reinterpret_cast<const char*>(data), size);

  (void)real.unprotect(bytes);
  (void)real.unprotect(std::string(LinuxCredentialProtector::PREFIX) + bytes);
  if (sample.size() > 8 && size > 0) {  // a stored value with fuzzed bytes spliced in
    std::string spliced = sample;
    spliced.replace(7 + data[0] % (sample.size() - 7), std::min<size_t>(size - 1, 8),
                    bytes.substr(1, 8));
    // Altered bytes either fail to open or still are the same secret; never something else.
    std::optional<std::string> plain = real.unprotect(spliced);
    if (plain && *plain != "sample") abort();
  }

  fs::path path = work_dir() / "ayarlar.json";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  fs::path kept = work_dir() / "ayarlar.json.bozuk";
  fs::remove(kept);
  Settings first(path, fake);
  Json doc = first.snapshot();
  if (!doc.is_object()) abort();
  // Loading changes nothing but the credentials, which it opens, and alpha and scale, which it
  // bounds (a value already in range stays as written).
  bool broken = false;
  Json parsed = parse_settings(bytes, &broken);
  for (auto [section, member] : CREDENTIALS) {
    auto s = parsed.find(std::string(section));
    if (s == parsed.end() || !s->is_object()) continue;
    auto m = s->find(std::string(member));
    if (m != s->end() && m->is_string()) *m = doc.at(std::string(section)).at(std::string(member));
  }
  for (auto [key, lo, hi] : {std::tuple{"alpha", 0.5, 1.0}, std::tuple{"scale", 0.5, 2.0}}) {
    auto it = parsed.find(key);
    if (it == parsed.end()) continue;
    const Json& got = doc.at(key);
    if (!got.is_number() || !(got.get<double>() >= lo && got.get<double>() <= hi)) abort();
    if (it->is_number() && it->get<double>() >= lo && it->get<double>() <= hi && *it != got) {
      abort();
    }
    *it = got;
  }
  if (parsed != doc) abort();
  if (!first.save()) abort();
  if (broken != fs::exists(kept)) abort();
  if (broken) {
    std::ifstream in(kept, std::ios::binary);
    if (std::string(std::istreambuf_iterator<char>(in), {}) != bytes) abort();
  }
  std::string text;
  {
    std::ifstream in(path, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  for (unsigned char c : text) {
    if (c >= 0x80) abort();
  }
  Settings second(path, fake);
  if (second.snapshot() != doc) abort();

  // Without a usable key a new secret must not reach the file, and the rest still saves.
  static auto down = [] {
    auto p = std::make_shared<FakeCredentialProtector>();
    p->available = false;
    return p;
  }();
  Settings third(path, down);
  const std::string secret = "N3W-S3CR3T";
  for (auto [section, member] : CREDENTIALS)
    third.section(std::string(section)).set(member, secret);
  if (!third.save()) abort();
  {
    std::ifstream in(path, std::ios::binary);
    std::string after(std::istreambuf_iterator<char>(in), {});
    if (bytes.find(secret) == std::string::npos && after.find(secret) != std::string::npos) abort();
  }
  return 0;
}
