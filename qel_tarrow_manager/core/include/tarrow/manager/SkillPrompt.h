// The Skill prompts: one Chinese text per service that the user pastes into an
// agent. Templates are built once on first use (thread-safe) and never change.
#pragma once

#include <QString>
#include <optional>
#include <string>

namespace tarrow::manager {

// The prompt of `serviceId` (any unknown id gives the Houdini prompt) with every
// address on 127.0.0.1 and the template's default port moved to `port`.
QString skillPrompt(const std::string& serviceId, std::optional<qint64> port);
// The port the template's addresses carry.
qint64 skillPromptDefaultPort(const std::string& serviceId);

}  // namespace tarrow::manager
