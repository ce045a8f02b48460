// The table of catalogue cases (catalogue_cases.tsv): for every rule, commands
// that must match it and close commands that must not. Shared by the library's
// tests and riskwarden's, which checks the rows of its own rules.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace tarrow::tolvane::testing {

struct CaseRow {
  std::string id;
  bool must_match;
  std::string command;
  int line;
};

// A command cell writes a newline as U+23CE and a tab as U+21E5.
inline std::string decode_command(std::string cell) {
  for (const auto& [mark, replacement] : {std::pair<std::string, std::string>{"\u23ce", "\n"}, {"\u21e5", "\t"}}) {
    for (auto at = cell.find(mark); at != std::string::npos; at = cell.find(mark, at + replacement.size()))
      cell.replace(at, mark.size(), replacement);
  }
  return cell;
}

inline std::vector<CaseRow> read_cases(const std::string& path) {
  std::ifstream in(path);
  std::vector<CaseRow> rows;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (line.empty() || line[0] == '#') continue;
    const auto tab1 = line.find('\t');
    const auto tab2 = line.find('\t', tab1 + 1);
    if (tab1 == std::string::npos || tab2 == std::string::npos) {
      ADD_FAILURE() << "malformed case line " << number << ": " << line;
      continue;
    }
    rows.push_back({line.substr(0, tab1), line.substr(tab1 + 1, tab2 - tab1 - 1) == "+",
                    decode_command(line.substr(tab2 + 1)), number});
  }
  return rows;
}

// Rows of riskwarden's own rules ("terminal:..."), which the library alone
// does not decide.
inline bool is_terminal_row(const CaseRow& row) { return row.id.starts_with("terminal:"); }

}  // namespace tarrow::tolvane::testing
