// The host profiles of the host-relay gateway and every text the gateway
// shows to its peers (HTTP replies, log lines, command-line errors), kept in
// one place so that they can be read side by side.
//
// Meshwarden (Blender) and Nodewarden (Houdini) are one program built twice;
// each executable picks one profile at build time. Immutable values;
// thread-safe.
#pragma once

#include <string_view>

namespace tarrow::meshwarden {

struct HostProfile {
  std::string_view serviceId;        // health "serviceId", hello "service"
  std::string_view socketPrefix;     // socket file "<prefix>-<port>.sock"
  int defaultPort;
  std::string_view logName;          // log file "<logName>.log"
  std::string_view startLineBefore;  // start line: before "host:port"
  std::string_view startLineAfter;   // start line: after "host:port"
  std::string_view rootFirstLine;    // first line of the GET / reply
  std::string_view stateConnected;
  std::string_view stateNotConnected;
  std::string_view notConnectedReply;  // 503
  std::string_view timeoutReply;       // 504
};

inline constexpr HostProfile blenderProfile{
    "blender",
    "b",
    18769,
    "meshwarden",
    "qel-agent meshwarden http://",
    "/ -> unix socket",
    "qel-agent meshwarden\n",
    "Blender 已连接",
    "Blender 未连接",
    "Blender 未连接。请在 Blender 的 qel-agent 面板中点击 Start。\n",
    "Blender 执行超时（120s）；已开始的脚本可能仍在运行，请勿自动重试。\n",
};

inline constexpr HostProfile houdiniProfile{
    "houdini",
    "h",
    18765,
    "nodewarden",
    "qel-agent gateway http://",
    "/  ->  unix socket",
    "qel-agent gateway\n",
    "Houdini 已连接",
    "Houdini 未连接",
    "Houdini 未连接。请在 Houdini 里运行 qel_tarrow_plugin_houdini.start()\n",
    "Houdini 执行超时（120s）\n",
};

// Texts shared by both profiles.
namespace texts {

inline constexpr std::string_view invalidArgument = "Invalid argument: ";

inline constexpr std::string_view bodyTooLarge = "请求体超过 4 MiB\n";
inline constexpr std::string_view emptyScript = "脚本为空\n";
inline constexpr std::string_view missingCode = "JSON 需要 code 字段\n";
inline constexpr std::string_view notFound = "Not Found\n";
inline constexpr std::string_view scriptFailed = "script failed";
inline constexpr std::string_view stderrSeparator = "\n[stderr]\n";

inline constexpr std::string_view healthConnected = "connected";
inline constexpr std::string_view healthNotConnected = "not_connected";
inline constexpr std::string_view healthListening = "listening";
inline constexpr std::string_view healthUnavailable = "unavailable";

inline constexpr std::string_view logListening = "插件通道已监听 ";
inline constexpr std::string_view logListenFailed = "插件通道监听失败，将重试：";
inline constexpr std::string_view logSocketGone = "插件通道 sock 路径已失效，重新监听";
inline constexpr std::string_view logConnected = "插件已连接";
inline constexpr std::string_view logTookOver = "插件已连接（接管了之前的会话）";

}  // namespace texts

}  // namespace tarrow::meshwarden
