/*
 * Reads a project policy from YAML and folds it into the settings for one assessment. parse_policy
 * checks each record's fields through yaml_fields and turns YAML library exceptions into
 * Error::yaml. discover finds the policy file by searching upward from the current directory and
 * turns any read or parse failure into a logged warning and no policy. merge_into_settings then
 * copies checks and denials and picks the challenge overrides that apply to the current branch.
 */
#include "tarrow/tolvane/policy.h"

#include "tarrow/tolvane/diagnostics.h"
#include "yaml_fields.h"

namespace tarrow::tolvane {
namespace {

// An override whose challenge is absent or null keeps none and is later skipped by
// merge_into_settings; on_branches absent or null means every branch.
Override read_override(const YAML::Node& node) {
  const yaml_fields::Record record(node, "struct Override");
  Override item;
  item.id = yaml_fields::read_string(record.required("id"));
  if (const auto c = record.optional("challenge"); c && !c->IsNull()) {
    const std::string text = yaml_fields::read_string(*c);
    const auto parsed = parse_challenge(text);
    if (!parsed) yaml_fields::fail(*c, "unknown variant `" + text + "`, expected one of `Math`, `Enter`, `Yes`");
    item.challenge = *parsed;
  }
  if (const auto b = record.optional("on_branches"); b && !b->IsNull()) {
    if (!b->IsSequence()) yaml_fields::wrong_type(*b, "a sequence in struct Override");
    item.on_branches = yaml_fields::read_string_list(*b);
  }
  return item;
}

// Each element of the sequence is read by read; the element type follows from what read returns.
template <class Read>
auto read_sequence(const YAML::Node& node, const char* record, Read read) {
  if (!node.IsSequence()) yaml_fields::wrong_type(node, std::string("a sequence in ") + record);
  std::vector<decltype(read(node))> items;
  for (const auto& item : node) items.push_back(read(item));
  return items;
}

}  // namespace

ProjectPolicy parse_policy(std::string_view yaml_text) {
  const YAML::Node document = yaml_fields::load(yaml_text);
  try {
    const yaml_fields::Record record(document, "struct ProjectPolicy");
    ProjectPolicy policy;
    // version must fit in 32 bits; the cap is passed to read_unsigned.
    policy.version = static_cast<std::uint32_t>(yaml_fields::read_unsigned(record.required("version"), 0xFFFFFFFFull));
    if (const auto v = record.optional("checks")) policy.checks = read_sequence(*v, "struct ProjectPolicy", read_check);
    if (const auto v = record.optional("overrides"))
      policy.overrides = read_sequence(*v, "struct ProjectPolicy", read_override);
    if (const auto v = record.optional("deny")) {
      if (!v->IsSequence()) yaml_fields::wrong_type(*v, "a sequence in struct ProjectPolicy");
      policy.deny = yaml_fields::read_string_list(*v);
    }
    if (const auto v = record.optional("context"); v && !v->IsNull()) policy.context = read_context_config(*v);
    return policy;
  } catch (const YAML::Exception& e) {
    throw Error::yaml(e.what());
  }
}

std::optional<ProjectPolicy> discover(const Environment& env, const std::string& current_dir) {
  const auto folder = env.find_file_upward(current_dir, std::string(kPolicyFileName));
  if (!folder) return std::nullopt;
  using diagnostics::Level;
  const std::filesystem::path path = *folder / kPolicyFileName;
  diagnostics::log(Level::Debug, [&] { return "found project policy at: " + path.string(); });
  // A policy that cannot be used never fails the assessment: it goes on without one.
  std::string text;
  try {
    text = env.read_file(path);
  } catch (const Error& e) {
    diagnostics::log(Level::Warning, [&] { return "could not read policy file " + path.string() + ": " + e.what(); });
    return std::nullopt;
  }
  try {
    return parse_policy(text);
  } catch (const Error& e) {
    diagnostics::log(Level::Warning, [&] { return "invalid policy file " + path.string() + ": " + e.what(); });
    return std::nullopt;
  }
}

MergedPolicy merge_into_settings(const ProjectPolicy& policy, const std::optional<std::string>& branch) {
  MergedPolicy merged;
  merged.checks = policy.checks;
  merged.deny = policy.deny;
  // An override listing branches never applies when the branch is unknown; when several apply to
  // one id, the last listed wins. With a: Math (no branches) then a: Yes on [main] and branch
  // main, a ends as Yes.
  for (const Override& item : policy.overrides) {
    if (!item.challenge) continue;
    bool applies = false;
    if (!item.on_branches)
      applies = true;
    else if (branch)
      applies = branch_matches_any(*branch, *item.on_branches);
    if (applies) merged.challenge_overrides[item.id] = *item.challenge;
  }
  return merged;
}

}  // namespace tarrow::tolvane
