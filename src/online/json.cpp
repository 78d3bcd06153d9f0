#include "online/json.hpp"

namespace vantrel {

std::string dump_json_ascii(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', /*ensure_ascii=*/true,
                    nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace vantrel
