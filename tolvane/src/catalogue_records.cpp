/*
 * Turns the built-in catalogue's flat records into owned Check values. to_check copies one
 * record's hint array, optional alternative texts and filter array into containers, and to_checks
 * converts a whole record array, keeping its order.
 */
#include "tarrow/tolvane/catalogue_records.h"

namespace tarrow::tolvane {

Check records::to_check(const CheckRecord& r) {
  std::vector<std::string> hints(r.hints, r.hints + r.hint_count);
  Check check(r.id, Pattern::deferred(r.test, std::move(hints)), r.description, r.from);
  check.challenge = r.challenge;
  check.severity = r.severity;
  // An unset alternative or alternative_info in the record leaves the Check's field empty.
  if (r.alternative) check.alternative = r.alternative;
  if (r.alternative_info) check.alternative_info = r.alternative_info;
  for (std::size_t f = 0; f < r.filter_count; ++f)
    check.filters.push_back(Filter{r.filters[f].type, r.filters[f].group, r.filters[f].text});
  return check;
}

std::vector<Check> records::to_checks(const CheckRecord* records, std::size_t count) {
  std::vector<Check> list;
  list.reserve(count);
  for (std::size_t i = 0; i < count; ++i) list.push_back(to_check(records[i]));
  return list;
}

}  // namespace tarrow::tolvane
