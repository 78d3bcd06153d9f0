#pragma once
// File helpers shared by the test binaries.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace vantrel::test {

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A fresh, empty folder under the system's temporary folder ("vantrel-PREFIX-XXXXXX").
inline std::filesystem::path make_temp_dir(const std::string& prefix) {
  std::string tmpl =
      (std::filesystem::temp_directory_path() / ("vantrel-" + prefix + "-XXXXXX")).string();
  if (!mkdtemp(tmpl.data())) ADD_FAILURE() << "mkdtemp failed for " << tmpl;
  return tmpl;
}

}  // namespace vantrel::test
