// The statements the crash-point tests build their shapes from: the rows of
// a table T (ID, NAME, V) in statements of 100 rows each, and lists of
// statements joined.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace crashstatements {

inline std::vector<std::string> Inserts(int32_t First, int32_t Last) {
  std::vector<std::string> statements;
  std::string text;
  for (int32_t id = First; id <= Last; ++id) {
    text += text.empty() ? "INSERT INTO T (ID, NAME, V) VALUES " : ", ";
    text += "(" + std::to_string(id) + ", 'guest " + std::to_string(id * 7919 % 10007) + "', " +
            std::to_string(id % 97) + ")";
    if ((id - First) % 100 == 99 || id == Last) {
      statements.push_back(text);
      text.clear();
    }
  }
  return statements;
}

inline std::vector<std::string> Concat(std::vector<std::string> A,
                                       const std::vector<std::string>& B) {
  A.insert(A.end(), B.begin(), B.end());
  return A;
}

}  // namespace crashstatements
