// The user's choices for the terminal sandbox: which high-risk command classes are
// allowed, the tool-home layout, SSH-agent access and Homebrew installs. Value
// types; the fixed risk-item table is built once and shared read-only.
#pragma once

#include "tarrow/manager/platform/UserDefaults.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tarrow::manager {

enum class TerminalHomeMode { shared, perWorkspace };

// The stored form of the mode ("shared", "perWorkspace").
const char* rawValue(TerminalHomeMode mode);

struct TerminalRiskItem {
  enum class Group { files, git, other };

  std::string id;
  Group group;
  std::string title;
  std::string detail;
  std::vector<std::string> rules;
  bool allowedByDefault = false;

  bool operator==(const TerminalRiskItem&) const = default;

  // The 18 items in display order.
  static const std::vector<TerminalRiskItem>& all();
  static const TerminalRiskItem* find(const std::string& id);
};

// The group's heading ("文件", "git", "其他"); also its raw value.
const char* rawValue(TerminalRiskItem::Group group);
std::optional<TerminalRiskItem::Group> riskGroupFromRaw(const std::string& raw);

struct TerminalSandboxSettings {
  std::set<std::string> allowedItems;
  TerminalHomeMode homeMode = TerminalHomeMode::shared;
  bool allowsSSHAgent = true;
  bool allowsBrewInstall = false;

  bool operator==(const TerminalSandboxSettings&) const = default;

  // Defaults where nothing usable is stored; never fails.
  static TerminalSandboxSettings load(const UserDefaults& defaults);
  // Writes the four keys; a write failure is not reported.
  void save(UserDefaults& defaults) const;
  // The rule ids of the allowed items, in table order, as the policy's "allowed_rules".
  std::vector<std::string> allowedRules() const;
};

namespace terminal_keys {
inline constexpr const char* riskItems = "qel-tarrow.terminal-risk-items";
inline constexpr const char* homeMode = "qel-tarrow.terminal-home-mode";
inline constexpr const char* sshAgent = "qel-tarrow.terminal-ssh-agent";
inline constexpr const char* brewInstall = "qel-tarrow.terminal-brew-install";
inline constexpr const char* workspaces = "qel-tarrow.terminal-workspaces";
}  // namespace terminal_keys

}  // namespace tarrow::manager
