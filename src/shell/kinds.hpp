#pragma once
// The closed sets the program passes around as enums, and their texts. A text is read or
// written only where it crosses a boundary (JSON, the settings file, the text table, the command
// line), through the functions here.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vantrel {

// ---- Metric: what the rows of a view measure

enum class Metric : uint8_t { DPS, HPS, DTPS };

// The order in which the overlay cycles them.
inline constexpr std::array<Metric, 3> METRICS = {Metric::DPS, Metric::HPS, Metric::DTPS};

// Their texts, in enum order.
inline constexpr std::array<std::string_view, 3> METRIC_TEXTS = {"dps", "hps", "dtps"};

constexpr std::string_view metric_text(Metric m) { return METRIC_TEXTS[static_cast<size_t>(m)]; }

constexpr std::optional<Metric> metric_from_text(std::string_view text) {
  for (Metric m : METRICS)
    if (metric_text(m) == text) return m;
  return std::nullopt;
}

// The one after `m` in METRICS, the first after the last.
constexpr Metric next_metric(Metric m) {
  for (size_t i = 0; i < METRICS.size(); ++i)
    if (METRICS[i] == m) return METRICS[(i + 1) % METRICS.size()];
  return METRICS[0];
}

// ---- View kind: the live fight, the current area, a past fight or an earlier area

enum class ViewKind : uint8_t { LIVE, AREA, FIGHT, OLD_AREA };

// ---- Character class

enum class CharClass : uint8_t {
  GLADIATOR,
  TEMPLAR,
  ASSASSIN,
  RANGER,
  SORCERER,
  SPIRITMASTER,
  CLERIC,
  CHANTER
};

struct ClassInfo {
  CharClass cls;
  std::string_view key;  // the English key of JSON and the report
  int group;             // skill code / 1000000 of the class's skills
  std::string_view tr, en;
  std::string_view color;
};

// The one table of the classes, in enum order.
inline constexpr std::array<ClassInfo, 8> CLASSES{{
    {CharClass::GLADIATOR, "Gladiator", 11, "Gladyatör", "Gladiator", "#e0a65a"},
    {CharClass::TEMPLAR, "Templar", 12, "Templar", "Templar", "#6f9fe8"},
    {CharClass::ASSASSIN, "Assassin", 13, "Suikastçı", "Assassin", "#c873e0"},
    {CharClass::RANGER, "Ranger", 14, "Okçu", "Ranger", "#74c76a"},
    {CharClass::SORCERER, "Sorcerer", 15, "Büyücü", "Sorcerer", "#52c6df"},
    {CharClass::SPIRITMASTER, "Spiritmaster", 16, "Ruh Ustası", "Spiritmaster", "#9d80ef"},
    {CharClass::CLERIC, "Cleric", 17, "Rahip", "Cleric", "#e8d98a"},
    {CharClass::CHANTER, "Chanter", 18, "Ozan", "Chanter", "#ef8a5a"},
}};

static_assert(
    [] {
      for (size_t i = 0; i < CLASSES.size(); ++i)
        if (static_cast<size_t>(CLASSES[i].cls) != i) return false;
      return true;
    }(),
    "CLASSES is indexed by the enum");

constexpr const ClassInfo& class_info(CharClass c) { return CLASSES[static_cast<size_t>(c)]; }

constexpr std::string_view class_key(CharClass c) { return class_info(c).key; }
// The key, "?" for an unknown class.
constexpr std::string_view class_key(std::optional<CharClass> c) {
  return c ? class_key(*c) : std::string_view("?");
}

constexpr std::optional<CharClass> class_from_key(std::string_view key) {
  for (const ClassInfo& c : CLASSES)
    if (c.key == key) return c.cls;
  return std::nullopt;
}

static_assert(
    [] {
      for (size_t i = 0; i < CLASSES.size(); ++i)
        if (CLASSES[i].group != CLASSES[0].group + static_cast<int>(i)) return false;
      return true;
    }(),
    "the skill groups follow each other in table order");

// The class whose skills are numbered `group` millions (11 Gladiator ... 18 Chanter). Called for
// every hit.
constexpr std::optional<CharClass> class_of_group(int64_t group) {
  const int64_t i = group - CLASSES[0].group;
  if (i < 0 || i >= static_cast<int64_t>(CLASSES.size())) return std::nullopt;
  return CLASSES[static_cast<size_t>(i)].cls;
}

}  // namespace vantrel
