#pragma once

#include <string>

namespace vantrel {

class Meter;

// The fight summary of report mode, oldest fight first, in the active language's number format.
std::string report_text(const Meter& meter);

}  // namespace vantrel
