#pragma once
// Made-up fights for looking at the overlay: every class, the own character, a long name, a
// dozen skills and more.

#include <cstdint>

#include "combat/views.hpp"

namespace vantrel::gallery {

// A boss fight with `players` rows (the classes in turn, one row of unknown class, the own
// character third, one name longer than a row shows) and `skills` skills for the own row.
FightSnapshot boss_fight(int players, int skills, double duration = 83.0);
// The same fight seen in the healing metric: fewer rows, smaller amounts.
FightSnapshot heal_view(const FightSnapshot& dps);

}  // namespace vantrel::gallery
