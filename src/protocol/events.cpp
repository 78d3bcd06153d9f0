/*
 * Gives an event its type name by visiting the variant and choosing a string at compile time from
 * the type it holds. These names are also the "type" values in the JSON form, so changing one
 * changes that format.
 */
#include "protocol/events.hpp"

namespace vantrel {
namespace {

// Left without a general definition, so an event type that has no name below fails the build.
template <class T>
constexpr const char* name_of();
#define VANTREL_EVENT_NAME(T)          \
  template <>                          \
  constexpr const char* name_of<T>() { \
    return #T;                         \
  }
VANTREL_EVENT_NAME(Hit)
VANTREL_EVENT_NAME(Periodic)
VANTREL_EVENT_NAME(Spawn)
VANTREL_EVENT_NAME(Death)
VANTREL_EVENT_NAME(PlayerInfo)
VANTREL_EVENT_NAME(SelfHint)
VANTREL_EVENT_NAME(StatSheet)
VANTREL_EVENT_NAME(ZoneChange)
VANTREL_EVENT_NAME(BuffApplied)
VANTREL_EVENT_NAME(BuffRemoved)
VANTREL_EVENT_NAME(Cast)
VANTREL_EVENT_NAME(CooldownUpdate)
VANTREL_EVENT_NAME(Ping)
VANTREL_EVENT_NAME(Tick)
VANTREL_EVENT_NAME(Gauges)
VANTREL_EVENT_NAME(Kill)
VANTREL_EVENT_NAME(MapLoad)
VANTREL_EVENT_NAME(BossMap)
#undef VANTREL_EVENT_NAME

}  // namespace

const char* event_type(const Event& e) {
  // The visitor sees a const reference; decay_t strips that to reach the plain type the names are
  // defined for.
  return std::visit([](const auto& v) { return name_of<std::decay_t<decltype(v)>>(); }, e);
}

}  // namespace vantrel
