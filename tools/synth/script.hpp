#pragma once
// The game side of a scenario: players, NPCs and the messages of scripted fights in time order,
// and their packing into top-level frames (plain, bundled, nested, with filler).

#include <cstdint>
#include <vector>

#include "synth/messages.hpp"
#include "synth/rng.hpp"
#include "synth/scenario.hpp"
#include "synth/session.hpp"

namespace vantrel::synth {

inline constexpr int64_t MS = 1000000;
inline constexpr int64_t SEC = 1000000000;

struct Timed {
  int64_t t = 0;
  Message m;
};

struct Npc {
  int64_t entity = 0;
  int64_t code = 0;
  int64_t max_hp = 0;
  bool boss = false;
};

struct FightPlan {
  int64_t max_ns = 60 * SEC;
  int64_t player_death_after = 0;  // a player dies this long into the fight; 0: nobody
  double unclean = 0.08;           // share of hits that do not end cleanly
  double self_boost = 1.0;         // the own character's hits are this many times as strong
  double pace = 1.0;               // players attack this many times as often
};

// `classes`: one class number (11..18) per player; the first player is the own character.
std::vector<PlayerSpec> make_players(Rng& r, const std::vector<int>& classes);

class Script {
 public:
  Script(Rng& r, int64_t t0);
  uint64_t server_ms(int64_t t) const;
  void add(int64_t t, Message m) { items_.push_back({t, std::move(m)}); }
  // Server clock ticks every 50 ms and a ping echo every second over [from, to).
  void clock(int64_t from, int64_t to);
  // Map load, zone change, the own character, its stat sheet and state, the other players.
  void enter(int64_t t, int64_t map_id, const std::vector<PlayerSpec>& ps);
  // A fight against `npc` from t0; returns its end time.
  int64_t fight(int64_t t0, const Npc& npc, const std::vector<PlayerSpec>& ps,
                const FightPlan& plan);
  // Messages of kinds this program does not decode (movement, chat, ...), `per_sec` a second.
  void chatter(int64_t from, int64_t to, double per_sec, size_t min_len, size_t max_len);
  // Every decoy kind once, starting at t, spaced by `step`; returns the time after the last.
  int64_t decoys(int64_t t, int64_t step, const std::vector<PlayerSpec>& ps, int64_t npc);
  // A run of `n` frames of an unknown family (n at most 8 keeps the splitter aligned).
  void unknown_run(int64_t t, int n);

  // The items in time order (stable).
  std::vector<Timed> take();

 private:
  Rng& r_;
  int64_t t0_;
  uint64_t ms0_;
  int64_t instance_ = 0;
  std::vector<Timed> items_;
};

struct Packing {
  double bundle = 0;  // chance that a burst of two or more messages goes out as a bundle
  double marked = 0;  // chance that a bundle is marked
  double nested = 0;  // chance that part of a bundle sits in a nested bundle
  double filler = 0;  // chance of 00 filler after a frame (and inside bundles)
};

std::vector<Piece> pack(std::vector<Timed> items, Rng& r, const Packing& p);

}  // namespace vantrel::synth
