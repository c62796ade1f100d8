// The committed states of the generations test (DataSetMultiProcess,
// AReaderMeetsOnlyCommittedGenerationsWhileAnotherProcessCommits): the rows
// 1..Rows of the table Counter, in generation 0 each with NAME "g0" and N
// kStartN; generation g stamps every row "g<g>" and moves 5 from the N of
// the row GenerationFrom(g) to that of the next row, in one transaction. The
// worker commits them; the reader checks every answer against them.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vextest {

inline constexpr int kStartN = 100;

// The row that gives 5 in generation G (G >= 1); the next row, cyclically,
// takes it.
inline int GenerationFrom(int G, int Rows) { return 1 + (G * 7) % Rows; }
inline int GenerationTo(int G, int Rows) { return GenerationFrom(G, Rows) % Rows + 1; }

inline std::string GenerationUpdate(int G, int Rows) {
  return "UPDATE Counter SET NAME = 'g" + std::to_string(G) +
         "', N = CASE WHEN ID = " + std::to_string(GenerationFrom(G, Rows)) +
         " THEN N - 5 WHEN ID = " + std::to_string(GenerationTo(G, Rows)) +
         " THEN N + 5 ELSE N END";
}

// The N of every row in each generation, made as far as asked.
class Generations {
 public:
  explicit Generations(int Rows) : FRows(Rows), FStates{std::vector<int>(Rows + 1, kStartN)} {}
  // The N of row Id (1..Rows) in generation G.
  int N(int G, int Id) {
    while (static_cast<int>(FStates.size()) <= G) {
      const int g = static_cast<int>(FStates.size());
      std::vector<int> next = FStates.back();
      next[static_cast<size_t>(GenerationFrom(g, FRows))] -= 5;
      next[static_cast<size_t>(GenerationTo(g, FRows))] += 5;
      FStates.push_back(std::move(next));
    }
    return FStates[static_cast<size_t>(G)][static_cast<size_t>(Id)];
  }
  int Rows() const { return FRows; }

 private:
  int FRows;
  std::vector<std::vector<int>> FStates;
};

}  // namespace vextest
