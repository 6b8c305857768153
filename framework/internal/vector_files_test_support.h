// Test helper: reads the tab-separated hex vector files of framework/testdata
// (written by tools/generators/hearthgate_gen_vectors.py with Python's zlib,
// base64 and GBK codec).
#ifndef FRAMEWORK_INTERNAL_VECTOR_FILES_TEST_SUPPORT_H_
#define FRAMEWORK_INTERNAL_VECTOR_FILES_TEST_SUPPORT_H_

#include <cstddef>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace framework::internal {

inline std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// The lines of a vector file split at tabs, columns as written.
inline std::vector<std::vector<std::string>> ReadVectorFile(
    const std::string& name) {
  std::ifstream in(std::string(BL_SOURCE_DIR) + "/framework/testdata/" + name);
  std::vector<std::vector<std::string>> rows;
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> cols;
    std::stringstream ss(line);
    std::string col;
    while (std::getline(ss, col, '\t')) cols.push_back(col);
    if (line.empty() || line.back() == '\t') cols.push_back("");
    rows.push_back(cols);
  }
  return rows;
}

}  // namespace framework::internal

#endif  // FRAMEWORK_INTERNAL_VECTOR_FILES_TEST_SUPPORT_H_
