/*
 * Checks two pure functions of the updater: how a release version is ranked against the running
 * one, and which text is built from a manifest for its signature. Both tests wrap small JSON
 * objects in ReleaseInfo through info() and walk a table of cases, so a new rule is one more row.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "online/updater.hpp"

namespace vantrel {
namespace {

using OJson = nlohmann::ordered_json;

ReleaseInfo info(OJson j) { return ReleaseInfo{std::move(j)}; }

TEST(UpdaterVersions, NumbersNotTextAreCompared) {
  struct Case {
    const char* release;
    const char* running;
    bool newer;
  };
  const Case cases[] = {
      {"1.4.0", "1.4.0", false},       {"1.4.0.9", "1.4.0", false}, {"1.10.0", "1.9.9", true},
      {"v1.5.0-beta2", "1.4.0", true}, {"1.5.0b2", "1.5.0", false}, {"1.4", "1.4.0", false},
      {"1.4.0", "1.4", true},          {"", "1.4.0", false},        {"release", "0", false},
      {"2", "1.99.99", true},          {"1.4.1", "1.4.0", true},    {"1.3.99", "1.4.0", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(newer(info({{"version", c.release}}), c.running), c.newer)
        << c.release << " vs " << c.running;
  EXPECT_FALSE(newer(std::nullopt, "0"));
  EXPECT_EQ(version_key("v1.5.0-beta2"), (std::vector<uint64_t>{1, 5, 0}));
  // Text without a number still gives one zero, which is why "release" is not newer than "0"
  // above.
  EXPECT_EQ(version_key("none"), (std::vector<uint64_t>{0}));
}

TEST(UpdaterSignedText, FieldsAsReceivedSizeAsWholeNumber) {
  const std::string upper(64, 'A');
  struct Case {
    OJson manifest;
    std::optional<std::string> text;
  };
  // The hash keeps its case, while the size is normalised: 2048, "002048" and 2048.0 all end as
  // 2048. A fraction, a negative number, a space inside the digits or a missing field gives no
  // text at all.
  const Case cases[] = {
      {{{"version", "1.5.0"}, {"sha256", upper}, {"size", 2048}},
       "vantrel|1.5.0|" + upper + "|2048"},
      {{{"version", "1.5.0"}, {"sha256", "ab"}, {"size", "2048"}}, "vantrel|1.5.0|ab|2048"},
      {{{"version", "1.5.0"}, {"sha256", "ab"}, {"size", "002048"}}, "vantrel|1.5.0|ab|2048"},
      {{{"version", "1.5.0"}, {"sha256", "ab"}, {"size", 2048.0}}, "vantrel|1.5.0|ab|2048"},
      {{{"version", "1.5.0"}, {"sha256", "ab"}, {"size", 2048.5}}, std::nullopt},
      {{{"version", "1.5.0"}, {"sha256", "ab"}, {"size", -1}}, std::nullopt},
      {{{"version", "1.5.0"}, {"sha256", "ab"}, {"size", "20 48"}}, std::nullopt},
      {{{"version", "1.5.0"}, {"sha256", "ab"}}, std::nullopt},
      {{{"version", "1.5.0"}, {"size", 1}}, std::nullopt},
      {{{"sha256", "ab"}, {"size", 1}}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(signed_text(info(c.manifest)), c.text) << c.manifest;
}

}  // namespace
}  // namespace vantrel
