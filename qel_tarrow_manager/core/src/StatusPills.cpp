/*
 * Builds the row of status pills the manager shows for a server runtime. The gateway pill always
 * comes first. A plugin-connection pill follows only for Houdini-package or Blender definitions,
 * and a control pill only for a running computer-use service with a known control state. Each pill
 * carries a label, a value text and a kind.
 */
#include "tarrow/manager/ManagerTexts.h"
#include "tarrow/manager/ServerRuntime.h"

namespace tarrow::manager {

namespace {
QString q(const char* text) { return QString::fromUtf8(text); }

// Maps each control state to a pill under the same label. A value outside the enum falls back to
// the not-ready pill.
StatusPillItem controlPill(ComputerUseControlState state) {
  switch (state) {
    case ComputerUseControlState::active: return {q("控制"), q("控制中"), StatusPillKind::run};
    case ComputerUseControlState::paused: return {q("控制"), q("已暂停"), StatusPillKind::skip};
    case ComputerUseControlState::aborted: return {q("控制"), q("已中止"), StatusPillKind::off};
    case ComputerUseControlState::blocked: return {q("控制"), q("未就绪"), StatusPillKind::off};
  }
  return {q("控制"), q("未就绪"), StatusPillKind::off};
}
}  // namespace

// The order is fixed: gateway, then plugin, then control. An empty definition still yields the
// gateway pill.
std::vector<StatusPillItem> ServerRuntime::statusPillItems() const {
  std::vector<StatusPillItem> items;
  bool running = gatewayState() == GatewayState::running;
  items.push_back({q("服务端"), q(running ? texts::running : texts::notRunning),
                   running ? StatusPillKind::run : StatusPillKind::off});
  const ServerDefinition& entry = definition();
  if (entry.isHoudiniPackage() || entry.isBlender()) {
    bool connected = backendState() == BackendState::connected;
    items.push_back({q(entry.isBlender() ? "Blender插件" : "Houdini插件"),
                     q(connected ? texts::backendConnected : texts::backendNotConnected),
                     connected ? StatusPillKind::run : StatusPillKind::off});
  }
  // Without a control state, or while the gateway is stopped, no control pill appears, even for
  // computer-use.
  if (entry.api == api_ids::computerUse && running && controlState()) items.push_back(controlPill(*controlState()));
  return items;
}

}  // namespace tarrow::manager
