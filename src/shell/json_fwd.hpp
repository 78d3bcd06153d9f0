#pragma once
// The program's one JSON type (insertion order kept), declared for headers that only name it;
// code that builds or reads documents includes shell/json.hpp.

#include <nlohmann/json_fwd.hpp>

namespace vantrel {

using Json = nlohmann::ordered_json;

}  // namespace vantrel
