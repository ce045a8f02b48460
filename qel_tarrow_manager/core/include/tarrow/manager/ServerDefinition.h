// One managed service as the catalog describes it, and the questions the rest of the
// manager asks of it. Value types; thread-safe.
#pragma once

#include <QUrl>
#include <optional>
#include <string>
#include <vector>

namespace tarrow::manager {

struct StartDefinition {
  std::vector<std::string> argv;
  std::optional<std::string> portArgument;
  bool operator==(const StartDefinition&) const = default;
};

struct PluginDefinition {
  std::optional<std::string> kind;
  std::optional<std::string> payload;
  bool operator==(const PluginDefinition&) const = default;
};

namespace api_ids {
inline constexpr const char* exec = "exec-tarrow-v1";
inline constexpr const char* computerUse = "computer-use-v1";
inline constexpr const char* terminalExec = "terminal-exec-v1";
}  // namespace api_ids

namespace plugin_kinds {
inline constexpr const char* houdini = "houdini-package-v1";
inline constexpr const char* afterEffects = "aftereffects-scriptui-v1";
inline constexpr const char* blender = "blender-addon-v1";
}  // namespace plugin_kinds

// Which logo a service is listed with.
enum class ServiceMarkKind { houdini, afterEffects, blender, computerUse, terminal, app, generic };

struct ServerDefinition {
  std::string id;
  std::string displayName;
  std::string api;
  std::string runtime;
  QUrl baseURL;
  StartDefinition start;
  std::optional<PluginDefinition> plugin;

  bool operator==(const ServerDefinition&) const = default;

  // The base address with its port replaced; the base address itself when it
  // cannot be rebuilt.
  QUrl gatewayURL(qint64 port) const;
  bool isBlender() const;
  bool isAfterEffects() const;
  bool isHoudiniPackage() const;
  bool hasPluginInstaller() const;
  bool hasSetupTimeline() const;
  // From the api first, then the plug-in kind; never `app`.
  ServiceMarkKind serviceMarkKind() const;
};

}  // namespace tarrow::manager
