/*
 * One serializer call; the indent of -1 keeps the text on a single line.
 */
#include "online/json.hpp"

#include "shell/json.hpp"

namespace vantrel {

std::string dump_json_ascii(const Json& value) {
  return value.dump(-1, ' ', /*ensure_ascii=*/true, Json::error_handler_t::replace);
}

}  // namespace vantrel
