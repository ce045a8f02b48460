// Build step: reads a rule text with the rule reader, refuses it when any rule
// is invalid or an id repeats, and writes C++ tables of the rules (with the
// literals that let a process skip expressions a command cannot match) and,
// optionally, the text itself.
//
// usage: embed_checks <rules.yaml> <out.cpp> <namespace> <table name> [<text name>]
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>

#include "tarrow/tolvane/check.h"
#include "tarrow/tolvane/error.h"

namespace {

std::string literal(std::string_view text) {
  std::string out = "\"";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c >= 0x20 && c < 0x7F && c != '?') {
      out += ch;
    } else {
      static const char* digits = "01234567";
      out += '\\';
      out += digits[(c >> 6) & 7];
      out += digits[(c >> 3) & 7];
      out += digits[c & 7];
    }
  }
  return out + "\"";
}

std::string optional_literal(const std::optional<std::string>& text) { return text ? literal(*text) : "nullptr"; }

const char* filter_type(tarrow::tolvane::Filter::Type type) {
  switch (type) {
    case tarrow::tolvane::Filter::Type::PathExists: return "::tarrow::tolvane::Filter::Type::PathExists";
    case tarrow::tolvane::Filter::Type::NotContains: return "::tarrow::tolvane::Filter::Type::NotContains";
    case tarrow::tolvane::Filter::Type::Contains: return "::tarrow::tolvane::Filter::Type::Contains";
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::cerr << "usage: embed_checks <rules.yaml> <out.cpp> <namespace> <table name> [<text name>]\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "embed_checks: cannot read " << argv[1] << "\n";
    return 1;
  }
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string text = buffer.str();

  std::vector<tarrow::tolvane::Check> checks;
  try {
    checks = tarrow::tolvane::parse_checks(text);
    for (auto& check : checks) (void)check.test.group_count();  // every expression compiles
  } catch (const tarrow::tolvane::Error& e) {
    std::cerr << argv[1] << ": " << e.what() << "\n";
    return 1;
  }
  std::set<std::string> ids;
  for (const auto& check : checks)
    if (!ids.insert(check.id).second) {
      std::cerr << argv[1] << ": duplicate rule id " << check.id << "\n";
      return 1;
    }

  const std::string ns = argv[3];
  const std::string table = argv[4];
  std::ostringstream out;
  out << "// Generated from " << std::string(argv[1]).substr(std::string(argv[1]).find_last_of('/') + 1)
      << " by embed_checks; do not edit.\n#include \"tarrow/tolvane/catalogue_records.h\"\n\nnamespace {\n";
  for (std::size_t i = 0; i < checks.size(); ++i) {
    const auto& c = checks[i];
    if (!c.filters.empty()) {
      out << "const ::tarrow::tolvane::records::FilterRecord kFilters" << i << "[] = {";
      for (const auto& f : c.filters) out << "{" << filter_type(f.type) << ", " << f.group << "u, " << literal(f.text) << "}, ";
      out << "};\n";
    }
    if (!c.test.hints().empty()) {
      out << "const char* const kHints" << i << "[] = {";
      for (const auto& h : c.test.hints()) out << literal(h) << ", ";
      out << "};\n";
    }
  }
  out << "}  // namespace\n\nnamespace " << ns << " {\n\nextern const ::tarrow::tolvane::records::CheckRecord " << table << "[] = {\n";
  for (std::size_t i = 0; i < checks.size(); ++i) {
    const auto& c = checks[i];
    out << "  {" << literal(c.id) << ", " << literal(c.test.source()) << ", " << literal(c.description) << ", "
        << literal(c.from) << ", ::tarrow::tolvane::Challenge::" << tarrow::tolvane::challenge_name(c.challenge)
        << ", ::tarrow::tolvane::Severity::" << tarrow::tolvane::severity_name(c.severity) << ", " << optional_literal(c.alternative)
        << ", " << optional_literal(c.alternative_info) << ", "
        << (c.filters.empty() ? std::string("nullptr") : "kFilters" + std::to_string(i)) << ", " << c.filters.size()
        << "u, " << (c.test.hints().empty() ? std::string("nullptr") : "kHints" + std::to_string(i)) << ", "
        << c.test.hints().size() << "u},\n";
  }
  out << "};\nextern const std::size_t " << table << "Count = " << checks.size() << ";\n";
  if (argc == 6) out << "extern const char " << argv[5] << "[] = " << literal(text) << ";\n";
  out << "\n}  // namespace " << ns << "\n";

  std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
  file << out.str();
  if (!file) {
    std::cerr << "embed_checks: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
