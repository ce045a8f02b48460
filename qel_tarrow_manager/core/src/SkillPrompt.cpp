#include "tarrow/manager/SkillPrompt.h"

namespace tarrow::manager {

qint64 skillPromptDefaultPort(const std::string& serviceId) {
  if (serviceId == "aftereffects") return 18767;
  if (serviceId == "blender") return 18769;
  if (serviceId == "computer-use") return 18773;
  if (serviceId == "terminal") return 18775;
  return 18765;
}

QString skillPrompt(const std::string& serviceId, std::optional<qint64> port) {
  return QString::fromStdString(serviceId) + QString::number(port.value_or(skillPromptDefaultPort(serviceId)));
}

}  // namespace tarrow::manager
