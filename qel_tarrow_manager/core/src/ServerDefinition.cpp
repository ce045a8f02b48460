/*
 * Answers derived questions about a service definition: its gateway URL for a chosen port and
 * which plugin or API family it belongs to. A plugin kind counts only when it is set. Installer
 * features also need a non-empty payload. Blender and After Effects are recognized by id alone as
 * well.
 */
#include "tarrow/manager/ServerDefinition.h"

namespace tarrow::manager {

namespace {
bool hasKind(const std::optional<PluginDefinition>& plugin, const char* kind) {
  return plugin && plugin->kind && *plugin->kind == kind;
}
bool hasPayload(const std::optional<PluginDefinition>& plugin) {
  return plugin && plugin->payload && !plugin->payload->empty();
}
}  // namespace

// The base URL comes back unchanged when it is invalid, when the port is outside 0..65535, or when
// setting the port would make it invalid.
QUrl ServerDefinition::gatewayURL(qint64 port) const {
  if (!baseURL.isValid() || port < 0 || port > 65535) return baseURL;
  QUrl url = baseURL;
  url.setPort(static_cast<int>(port));
  return url.isValid() ? url : baseURL;
}

bool ServerDefinition::isBlender() const { return id == "blender" || hasKind(plugin, plugin_kinds::blender); }

bool ServerDefinition::isAfterEffects() const {
  return id == "aftereffects" || hasKind(plugin, plugin_kinds::afterEffects);
}

bool ServerDefinition::isHoudiniPackage() const { return hasKind(plugin, plugin_kinds::houdini) && hasPayload(plugin); }

// Only Houdini, After Effects and Blender plugins that carry a non-empty payload have an
// installer.
bool ServerDefinition::hasPluginInstaller() const {
  bool known = hasKind(plugin, plugin_kinds::houdini) || hasKind(plugin, plugin_kinds::afterEffects) ||
               hasKind(plugin, plugin_kinds::blender);
  return known && hasPayload(plugin);
}

bool ServerDefinition::hasSetupTimeline() const {
  return hasPluginInstaller() || api == api_ids::terminalExec || api == api_ids::computerUse;
}

// API ids are checked before the plugin kind, so a computer-use service with a Houdini plugin
// still gets the computer-use mark.
ServiceMarkKind ServerDefinition::serviceMarkKind() const {
  if (api == api_ids::computerUse) return ServiceMarkKind::computerUse;
  if (api == api_ids::terminalExec) return ServiceMarkKind::terminal;
  if (!plugin || !plugin->kind) return ServiceMarkKind::generic;
  if (*plugin->kind == plugin_kinds::houdini) return ServiceMarkKind::houdini;
  if (*plugin->kind == plugin_kinds::afterEffects) return ServiceMarkKind::afterEffects;
  if (*plugin->kind == plugin_kinds::blender) return ServiceMarkKind::blender;
  return ServiceMarkKind::generic;
}

}  // namespace tarrow::manager
