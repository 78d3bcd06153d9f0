/*
 * Feeds BuffTracker with buffs, removals, casts and cooldown updates and checks the rows that
 * view() returns. Events carry lengths in milliseconds, while the local time is passed to each
 * call in seconds and rows show seconds left. Looking at a view also removes entries that have
 * ended by its time, so the order of view calls within a test matters. Loops over cases call
 * clear() first, because the fixture's one tracker serves them all.
 */
#include "trackers/buffs.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "combat/data_fixture.hpp"
#include "shell/json.hpp"

namespace vantrel {
namespace {

constexpr double T = 1'768'075'200.0;
constexpr int64_t ME = 100, OTHER = 200;
constexpr int64_t FOCUS = 1000001;  // named, with an icon
// SLASH and SLASH_2 differ in the last digit but share one skill key, so they use a single
// cooldown entry.
constexpr int64_t SLASH = 11020000, SLASH_2 = 11020001, THRUST = 11030000;

// Here end_ms is on the server's clock, not the local one.
BuffApplied buff(int64_t instance, int64_t abnormal, std::optional<int64_t> length_ms,
                 std::optional<int64_t> end_ms, int64_t entity = ME) {
  return {entity, instance, abnormal, length_ms, end_ms, ME, std::nullopt, false};
}

class Buffs : public test::StandardData {
 protected:
  BuffTracker tr;
};

TEST_F(Buffs, EndTimesOnTheLocalClock) {
  struct Case {
    const char* name;
    BuffApplied e;
    std::optional<int64_t> me;
    std::optional<double> offset_ms;
    std::optional<double> left;  // at the arrival; nothing: not stored
  };
  const double server_ms = 5'000'000;  // server clock at T, when the offset is known
  // Server time minus local time, in milliseconds. An end of 5'025'000 minus this offset is T + 25
  // s on the local clock.
  const double offset = server_ms - T * 1000;
  // With an offset the server's end decides: 25 s are left although the length is 60 s. Without
  // one the end, here 123, is not used and the length counts from the arrival, giving 10 s.
  // Exactly 1800 s is accepted, 1801 s is not, and nothing left is not stored. A buff lacking
  // either its end or its length is refused.
  const Case cases[] = {
      {"no clock tick yet", buff(1, 7, 10000, 123), ME, std::nullopt, 10},
      {"server end through the offset", buff(1, 7, 60000, 5'025'000), ME, offset, 25},
      {"1800 s left", buff(1, 7, 1'800'000, 6'800'000), ME, offset, 1800},
      {"1801 s left", buff(1, 7, 1'801'000, 6'801'000), ME, offset, std::nullopt},
      {"ends at the arrival", buff(1, 7, 5000, 5'000'000), ME, offset, std::nullopt},
      {"ended before it arrived", buff(1, 7, 5000, 4'999'000), ME, offset, std::nullopt},
      {"no end", buff(1, 7, 5000, std::nullopt), ME, offset, std::nullopt},
      {"no length", buff(1, 7, std::nullopt, 5'010'000), ME, offset, std::nullopt},
      {"on another entity", buff(1, 7, 10000, 5'010'000, OTHER), ME, offset, std::nullopt},
      {"own entity unknown", buff(1, 7, 10000, 5'010'000), std::nullopt, offset, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tr.clear();
    tr.on_buff(c.e, c.me, T, c.offset_ms);
    const auto v = tr.view(T);
    ASSERT_EQ(v.buffs.size(), c.left ? 1u : 0u);
    if (c.left) {
      EXPECT_DOUBLE_EQ(v.buffs[0].left, *c.left);
      EXPECT_DOUBLE_EQ(v.buffs[0].length, static_cast<double>(*c.e.length_ms) / 1000);
    }
  }
}

TEST_F(Buffs, AnUnacceptableRenewalRemovesTheOlderEntry) {
  struct Case {
    const char* name;
    BuffApplied renewal;
  };
  const Case cases[] = {{"too long", buff(1, 7, 1'801'000, std::nullopt)},
                        {"untimed", buff(1, 7, std::nullopt, std::nullopt)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tr.clear();
    tr.on_buff(buff(1, 7, 10000, 1), ME, T, std::nullopt);
    BuffApplied r = c.renewal;
    // A missing end is refused by itself, so the renewal with a length gets one; otherwise the
    // "too long" case would pass without testing the length.
    if (r.length_ms) r.end_ms = 1;
    tr.on_buff(r, ME, T + 1, std::nullopt);
    EXPECT_TRUE(tr.view(T + 1).buffs.empty());
  }
}

TEST_F(Buffs, StacksNamesAndOrder) {
  tr.on_buff(buff(1, 1234, 30000, 1), ME, T, std::nullopt);
  tr.on_buff(buff(2, FOCUS, 20000, 1), ME, T, std::nullopt);
  tr.on_buff(buff(3, 1234, 50000, 1), ME, T, std::nullopt);
  tr.on_buff(buff(4, 1234, 40000, 1), ME, T, std::nullopt);
  tr.on_buff(buff(1, 1234, 30000, 1), ME, T, std::nullopt);  // a renewal replaces, in place
  const auto v = tr.view(T + 5);
  ASSERT_EQ(v.buffs.size(), 2u);
  EXPECT_EQ(v.buffs[0],
            (BuffRow{FOCUS, "Focus", std::string(ICON_HOST) + std::string(ICON_PATH) + "ic_a.png",
                     1, 15, 20}));
  // Three instances of one buff share a row. The 45 s left come from instance 3, which ends last,
  // and the length of 30 from instance 1. Rows are sorted by time left, so Focus with 15 s comes
  // first.
  EXPECT_EQ(v.buffs[1], (BuffRow{1234, "Buff 1234", "", 3, 45, 30}));
  EXPECT_EQ(tr.view(T + 5, 1).buffs.size(), 1u);

  // Instance 99 does not exist and is ignored. With 3 gone, instance 4 ends last: 40 s minus the 5
  // elapsed leaves the 35 checked below, which also proves that the next two removals did nothing.
  tr.on_removed({ME, {3, 99}}, ME);
  tr.on_removed({OTHER, {4}}, ME);         // not ours
  tr.on_removed({ME, {4}}, std::nullopt);  // own entity unknown
  const auto after = tr.view(T + 5);
  ASSERT_EQ(after.buffs.size(), 2u);
  EXPECT_EQ(after.buffs[1].stacks, 2);
  EXPECT_DOUBLE_EQ(after.buffs[1].left, 35);
}

TEST_F(Buffs, CastThresholdsAndSharedSkillKeys) {
  struct Case {
    const char* name;
    Cast c;
    std::optional<int64_t> me;
    bool tracked;
  };
  // 1500 ms is the shortest cooldown that gets a timer.
  const Case cases[] = {
      {"1499 ms", {ME, SLASH, 1499}, ME, false},
      {"1500 ms", {ME, SLASH, 1500}, ME, true},
      {"another actor", {OTHER, SLASH, 9000}, ME, false},
      {"own entity unknown", {ME, SLASH, 9000}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tr.clear();
    tr.on_cast(c.c, c.me, T);
    EXPECT_EQ(tr.view(T).cooldowns.size(), c.tracked ? 1u : 0u);
  }

  tr.clear();
  tr.on_cast({ME, SLASH, 12000}, ME, T);
  tr.on_cast({ME, THRUST, 4000}, ME, T);
  tr.on_cast({ME, SLASH_2, 8000}, ME, T + 1);  // same skill key: replaces
  tr.on_cast({ME, 99990000, 30000}, ME, T);
  const auto v = tr.view(T + 2);
  ASSERT_EQ(v.cooldowns.size(), 3u);
  EXPECT_EQ(v.cooldowns[0], (CooldownTimer{THRUST, "Thrust", 2, 4}));
  // The second cast ends at T + 9, so 7 of its 8 s are left at T + 2. The row shows the id of
  // SLASH although SLASH_2 was cast last.
  EXPECT_EQ(v.cooldowns[1], (CooldownTimer{SLASH, "Slash", 7, 8}));
  EXPECT_EQ(v.cooldowns[2], (CooldownTimer{99990000, "Skill 99990000", 28, 30}));
}

TEST_F(Buffs, CooldownUpdates) {
  // Both need a running cooldown, since the update treats existing timers and new ones
  // differently.
  tr.on_cast({ME, SLASH, 12000}, ME, T);
  tr.on_cast({ME, THRUST, 12000}, ME, T);
  tr.on_cd_update({{{SLASH_2, 750},   // shortens Slash, keeps its total and name
                    {THRUST, 0},      // removes
                    {12010000, 750},  // too short to start one
                    {14010000, 2000}}},
                  T + 1);
  const auto v = tr.view(T + 1);
  ASSERT_EQ(v.cooldowns.size(), 2u);
  // 750 ms is accepted for a running timer although it is too short to start one; the total of 12
  // s stays from the cast.
  EXPECT_EQ(v.cooldowns[0], (CooldownTimer{SLASH, "Slash", 0.75, 12}));
  EXPECT_EQ(v.cooldowns[1], (CooldownTimer{14010000, "Shot", 2, 2}));
}

TEST_F(Buffs, EndedEntriesLeaveTheTables) {
  tr.on_buff(buff(1, FOCUS, 10000, 1), ME, T, std::nullopt);
  tr.on_cast({ME, SLASH, 5000}, ME, T);
  EXPECT_EQ(tr.view(T + 4.9).cooldowns.size(), 1u);
  // An entry is gone at the exact moment it ends, not just after it.
  const auto at_end = tr.view(T + 5);
  EXPECT_TRUE(at_end.cooldowns.empty());
  EXPECT_EQ(at_end.buffs.size(), 1u);
  EXPECT_TRUE(tr.view(T + 10).buffs.empty());
  // Gone from the tables, not only from that view.
  EXPECT_TRUE(tr.view(T).buffs.empty());
  // At T the cooldown would have its full 5 s left, so only its removal by the earlier views
  // explains the empty list.
  EXPECT_TRUE(tr.view(T).cooldowns.empty());
}

TEST_F(Buffs, ViewJsonKeys) {
  tr.on_buff(buff(1, FOCUS, 10000, 1), ME, T, std::nullopt);
  tr.on_cast({ME, SLASH, 4000}, ME, T);
  // The icon path is spelled out here instead of taken from ICON_PATH, so a change of that
  // constant fails this test.
  EXPECT_EQ(tr.view(T + 1).to_json().dump(),
            R"({"buffs":[{"id":1000001,"name":"Focus","icon":")" + std::string(ICON_HOST) +
                R"(/static-aion2-gamedata/resources/ic_a.png","stacks":1,"left":9.0,)"
                R"("length":10.0}],"cooldowns":[{"id":11020000,"name":"Slash","left":3.0,)"
                R"("total":4.0}]})");
}

}  // namespace
}  // namespace vantrel
