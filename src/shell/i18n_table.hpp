#pragma once
// The compiled-in text table behind i18n.cpp; not for use outside src/shell.

#include <span>
#include <string_view>

namespace vantrel::i18n_detail {

struct TextEntry {
  std::string_view key;
  std::string_view tr;
  std::string_view en;
};

// Every entry in table order; keys are unique.
std::span<const TextEntry> text_table();

}  // namespace vantrel::i18n_detail
