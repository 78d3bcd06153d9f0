#include "shell/settings.hpp"

#include <fstream>
#include <iterator>

#include "platform/files.hpp"

namespace vantrel {

namespace {

// Far beyond any real settings file; deeper input would overflow the stack of the recursive JSON
// copy and writer.
constexpr int MAX_DEPTH = 512;

bool nested_too_deep(std::string_view bytes) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : bytes) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > MAX_DEPTH) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

const Json& null_json() {
  static const Json null;
  return null;
}

std::string credential_key(std::string_view section, std::string_view member) {
  std::string key(section);
  key += '.';
  key += member;
  return key;
}

// The credential member of `doc` when it holds a text.
Json* credential(Json& doc, std::string_view section, std::string_view member) {
  auto s = doc.find(std::string(section));
  if (s == doc.end() || !s->is_object()) return nullptr;
  auto m = s->find(std::string(member));
  if (m == s->end() || !m->is_string()) return nullptr;
  return &*m;
}

}  // namespace

Json parse_settings(std::string_view bytes) {
  if (nested_too_deep(bytes)) return Json::object();
  Json doc = Json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return Json::object();
  return doc;
}

std::string dump_settings(const Json& doc) {
  return doc.dump(2, ' ', /*ensure_ascii=*/true, Json::error_handler_t::replace);
}

SettingsSection::Tidy::Tidy(Json& doc, const std::optional<std::string>& key)
    : doc_(doc), key_(key), had_(key && doc.contains(*key)) {}

SettingsSection::Tidy::~Tidy() {
  if (!key_) {
    if (!doc_.is_object()) doc_ = Json::object();
  } else if (!had_) {
    auto it = doc_.find(*key_);
    if (it != doc_.end() && it->is_null()) doc_.erase(it);
  }
}

SettingsSection::SettingsSection()
    : doc_(std::make_shared<detail::SettingsDoc>()), key_(std::string()) {}

SettingsSection::SettingsSection(std::shared_ptr<detail::SettingsDoc> doc,
                                 std::optional<std::string> key)
    : doc_(std::move(doc)), key_(std::move(key)) {}

const Json& SettingsSection::lookup() const {
  const Json& doc = doc_->doc;
  if (!key_) return doc;
  auto it = doc.find(*key_);
  return it == doc.end() ? null_json() : *it;
}

Json SettingsSection::get() const {
  return read([](const Json& j) { return j; });
}

bool SettingsSection::exists() const {
  if (!key_) return true;
  std::shared_lock lock(doc_->mu);
  return doc_->doc.contains(*key_);
}

void SettingsSection::replace(Json value) {
  change([&](Json& j) { j = std::move(value); });
}

bool SettingsSection::contains(std::string_view key) const {
  return read([&](const Json& j) { return j.is_object() && j.contains(std::string(key)); });
}

void SettingsSection::set(std::string_view key, Json value) {
  change([&](Json& j) {
    if (!j.is_object()) j = Json::object();
    j[std::string(key)] = std::move(value);
  });
}

void SettingsSection::erase(std::string_view key) {
  change([&](Json& j) {
    if (j.is_object()) j.erase(std::string(key));
  });
}

Settings::Settings() : doc_(std::make_shared<detail::SettingsDoc>()) {}

Settings::Settings(std::filesystem::path path, std::shared_ptr<CredentialProtector> protector)
    : path_(std::move(path)),
      protector_(protector ? std::move(protector) : make_credential_protector()),
      doc_(std::make_shared<detail::SettingsDoc>()) {
  std::string bytes;
  try {
    std::ifstream in(path_, std::ios::binary);
    if (in) bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) bytes.clear();
  } catch (...) {
    bytes.clear();
  }
  Json doc = parse_settings(bytes);
  for (auto [section, member] : CREDENTIALS) {
    Json* value = credential(doc, section, member);
    if (!value) continue;
    std::string text = value->get<std::string>();
    if (!protector_->is_protected(text)) continue;  // an old plain value: protected at next save
    if (std::optional<std::string> plain = protector_->unprotect(text)) {
      stored_[credential_key(section, member)] = {*plain, text};
      *value = std::move(*plain);
    } else {
      *value = "";
    }
  }
  doc_->doc = std::move(doc);
}

bool Settings::save() {
  if (path_.empty()) return false;
  try {
    std::lock_guard lock(save_mu_);
    Json doc = snapshot();
    auto stored = stored_;
    for (auto [section, member] : CREDENTIALS) {
      Json* value = credential(doc, section, member);
      if (!value) continue;
      const std::string& plain = value->get_ref<const std::string&>();
      if (plain.empty()) continue;  // nothing to hide
      std::string key = credential_key(section, member);
      auto known = stored.find(key);
      if (known == stored.end() || known->second.first != plain) {
        std::optional<std::string> protected_form = protector_->protect(plain);
        // Never write a credential in plain text; keep the old file instead.
        if (!protected_form) return false;
        known = stored.insert_or_assign(key, std::pair{plain, std::move(*protected_form)}).first;
      }
      *value = known->second.second;
    }
    if (!replace_file(path_, dump_settings(doc))) return false;
    stored_ = std::move(stored);
    return true;
  } catch (...) {
    return false;
  }
}

SettingsSection Settings::root() const { return SettingsSection(doc_, std::nullopt); }

SettingsSection Settings::section(std::string key) const {
  return SettingsSection(doc_, std::move(key));
}

SettingsSection Settings::bind(std::string key, Json fallback) {
  {
    std::unique_lock lock(doc_->mu);
    if (!doc_->doc.contains(key)) doc_->doc[key] = std::move(fallback);
  }
  return section(std::move(key));
}

Json Settings::snapshot() const { return root().get(); }

Json default_options(bool voice) {
  return Json{{"voice", voice},       {"auto_card", true},    {"boss_alerts", true},
              {"record_voice", true}, {"low_hp", true},       {"low_hp_pct", 30},
              {"mech_alerts", true},  {"event_alerts", true}, {"death_popup", true},
              {"under_attack", true}};
}

void take_options(Json& options, const Json& stored) {
  if (!options.is_object() || !stored.is_object()) return;
  for (auto& [key, current] : options.items()) {
    auto it = stored.find(key);
    if (it == stored.end()) continue;
    if (current.is_boolean()) {
      if (it->is_boolean()) current = *it;
    } else if (current.is_number_integer()) {
      // A whole number written as 45.0 still counts; 45.5 does not.
      std::optional<std::int64_t> whole = detail::json_as<std::int64_t>(*it);
      if (whole && (!it->is_number_float() || it->get<double>() == static_cast<double>(*whole))) {
        current = *whole;
      }
    } else if (current.type() == it->type()) {
      current = *it;
    }
  }
}

OverlaySettings read_overlay_settings(const Json& doc) {
  OverlaySettings s;
  if (!doc.is_object()) return s;
  auto get = [&](const char* key) -> const Json& {
    auto it = doc.find(key);
    return it == doc.end() ? null_json() : *it;
  };
  if (auto lang = detail::json_as<std::string>(get("lang")); lang == "tr" || lang == "en") {
    s.lang = *lang;
  }
  s.scale = detail::json_as<double>(get("scale")).value_or(s.scale);
  s.locked = detail::json_as<bool>(get("locked")).value_or(s.locked);
  if (auto metric = detail::json_as<std::string>(get("metric"));
      metric == "dps" || metric == "hps" || metric == "dtps") {
    s.metric = *metric;
  }
  const Json& xy = get("main_xy");
  std::optional<int> x, y;
  if (xy.is_array() && xy.size() == 2) {
    x = detail::json_as<int>(xy[0]);
    y = detail::json_as<int>(xy[1]);
  }
  if (x && y) {
    s.main_xy = {*x, *y};
  } else {
    s.main_xy = {detail::json_as<int>(get("x")).value_or(60),
                 detail::json_as<int>(get("y")).value_or(200)};
  }
  return s;
}

void write_overlay_settings(Json& doc, const OverlaySettings& s, const Json& options) {
  if (!doc.is_object()) doc = Json::object();
  if (!doc.contains("alpha")) doc["alpha"] = 0.92;
  doc["main_xy"] = Json::array({s.main_xy[0], s.main_xy[1]});
  doc["locked"] = s.locked;
  doc["scale"] = s.scale;
  doc["lang"] = s.lang;
  doc["options"] = options;
  doc["metric"] = s.metric;
}

}  // namespace vantrel
