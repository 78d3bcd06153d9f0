#pragma once
// The modes' standard output. It may be closed (a windowed start, `--rapor FILE | head`):
// writing to it never fails a run.

#include <string_view>

namespace vantrel {

// `text` on standard output, flushed.
void write_out(std::string_view text);

}  // namespace vantrel
