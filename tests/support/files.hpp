#pragma once
// File helpers shared by the test binaries.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/files.hpp"

namespace vantrel::test {

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A fresh, empty folder under the system's temporary folder ("vantrel-PREFIX-XXXXXX").
inline std::filesystem::path make_temp_dir(const std::string& prefix) {
  std::error_code ec;
  std::filesystem::path dir = vantrel::make_temp_dir("vantrel-" + prefix + "-", ec);
  if (dir.empty()) ADD_FAILURE() << "no temporary folder for " << prefix << ": " << ec.message();
  return dir;
}

}  // namespace vantrel::test
