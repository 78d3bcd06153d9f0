#pragma once
// The one shape of a log function, from the platform layer up: one message per call, without a
// trailing newline, valid only during the call. The entry point makes it (shell/log.hpp) and
// hands it to every component.

#include <functional>
#include <string_view>

namespace vantrel {

using LogFn = std::function<void(std::string_view)>;

}  // namespace vantrel
