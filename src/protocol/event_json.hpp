#pragma once
// One JSON object per event: {"t": ts, "type": "Hit", ...fields by their names, in order}.
// Shared by the dump tool and the synthesizer's ground truth so both speak the same form.

#include <optional>

#include "protocol/events.hpp"
#include "shell/json_fwd.hpp"

namespace vantrel {

Json event_to_json(const Event& e, double t);
// The inverse, for reading ground truth back; nothing when the object is not an event.
std::optional<Event> event_from_json(const Json& j);

}  // namespace vantrel
