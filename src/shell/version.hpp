/*
 * Holds the program's version text as a single compile-time constant.
 */
#pragma once

namespace vantrel {
inline constexpr const char* VERSION = "1.4.0";
}
