/*
 * Checks the text that skillPrompt builds for each service id. The first test checks the layout: a
 * fixed opening line, a four-line preface, headed sections whose lines are all list items, and one
 * closing sentence. It also checks that every loopback address carries the default port. A second
 * test requires sentences stating particular gateway limits and error codes. The last test shows
 * how a given port replaces the defaults, and that an unknown or empty id yields the Houdini
 * prompt.
 */
#include "tarrow/manager/SkillPrompt.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

namespace tarrow::manager {
namespace {

// Converts the UTF-8 literals, which hold the Chinese headings and sentences, explicitly rather
// than relying on QString's implicit conversion.
QString q(const char* text) { return QString::fromUtf8(text); }

TEST(SkillPrompt, StructureOfEveryPrompt) {
  struct Case {
    std::string id;
    const char* firstLine;
    std::vector<const char*> headings;
  };
  const std::vector<Case> cases = {
      {"aftereffects", "- 服务：After Effects（exec-tarrow-v1）",
       {"服务目标：", "连接：", "前置条件：", "推荐流程：", "结果和错误：", "操作边界和限制："}},
      {"blender", "- 服务：Blender（exec-tarrow-v1）",
       {"服务目标：", "连接：", "前置条件：", "推荐流程：", "编写脚本：", "结果和错误：", "操作边界和限制："}},
      {"computer-use", "- 服务：Computer Use（computer-use-v1）",
       {"服务目标：", "连接：", "推荐流程：", "动作和参数：", "结果验证和界面限制：", "错误和处理：", "操作边界和限制："}},
      {"terminal", "- 服务：沙箱命令行（terminal-exec-v1）", {"服务目标：", "连接：", "推荐流程：", "能力与约束："}},
      {"houdini", "- 服务：Houdini（exec-tarrow-v1）",
       {"服务目标：", "连接：", "前置条件：", "推荐流程：", "编写脚本：", "结果和错误：", "操作边界和限制："}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    QString prompt = skillPrompt(c.id, std::nullopt);
    EXPECT_TRUE(prompt.startsWith(q("下面是一个本机服务的接入说明。")));
    // Blank lines separate the blocks, so the count is the preface, one block per heading, and the
    // closing sentence. For terminal that is 4 headings plus 2, giving 6.
    QStringList sections = prompt.split("\n\n");
    ASSERT_EQ(sections.size(), static_cast<qsizetype>(c.headings.size()) + 2) << "preface, sections, closing sentence";
    EXPECT_EQ(sections[0].count('\n'), 3) << "preface of four lines";
    // The first heading must be followed directly by the line naming the service and its protocol.
    EXPECT_TRUE(sections[1].startsWith(q("服务目标：\n") + q(c.firstLine)));
    for (size_t i = 0; i < c.headings.size(); ++i) {
      EXPECT_TRUE(sections[i + 1].startsWith(q(c.headings[i]) + "\n")) << c.headings[i];
      // Every line after a block's heading must be a "- " item or a numbered step from 1 to 6, so
      // a stray line of prose fails here.
      for (const QString& line : sections[i + 1].split('\n').mid(1)) {
        bool listed = line.startsWith("- ") || QRegularExpression("^[1-6]\\. ").match(line).hasMatch();
        EXPECT_TRUE(listed) << line.toStdString();
      }
    }
    QString last = sections.last();
    EXPECT_FALSE(last.contains('\n'));
    EXPECT_TRUE(last.startsWith(q("请使用你自己的 Skill、工具或指令格式落地以上说明"))) << last.toStdString();
    QString port = QString::number(skillPromptDefaultPort(c.id));
    // Every address in the prompt must carry that service's default port, and there must be at
    // least three of them.
    auto it = QRegularExpression("http://127\\.0\\.0\\.1:(\\d+)").globalMatch(prompt);
    int addresses = 0;
    while (it.hasNext()) {
      EXPECT_EQ(it.next().captured(1), port);
      ++addresses;
    }
    EXPECT_GE(addresses, 3);
  }
}

TEST(SkillPrompt, StatesWhatTheGatewaysAnswer) {
  struct Fact {
    std::string id;
    const char* text;
  };
  const std::vector<Fact> facts = {
      {"aftereffects", "请求体最大 256 KiB"},
      {"aftereffects", "回复头 X-QEL-Request-ID"},
      {"aftereffects", "504 AE_NOT_EXECUTED"},
      {"blender", "请求体最大 4 MiB"},
      {"houdini", "每个请求最多执行 120 秒"},
      {"computer-use", "请求体最大 64 KB"},
      {"computer-use", "回复的 \"truncated\" 为 true"},
      {"computer-use", "423 CU_USER_ABORTED"},
      {"computer-use", "\"annotate\": true（需同时 \"elements\": true）"},
      {"terminal", "\"wait_ms\" 默认 10000，范围 0–30000"},
      {"terminal", "429 表示已有 4 个任务在运行"},
  };
  for (const auto& fact : facts) {
    SCOPED_TRACE(fact.id + ": " + fact.text);
    EXPECT_TRUE(skillPrompt(fact.id, std::nullopt).contains(q(fact.text)));
  }
}

TEST(SkillPrompt, WritesTheConfiguredPortIntoEveryAddress) {
  QString blender = skillPrompt("blender", 18800);
  EXPECT_TRUE(blender.contains("http://127.0.0.1:18800/health"));
  EXPECT_FALSE(blender.contains("18769"));
  // Houdini and an unknown id give the same text, so Houdini is the fallback prompt.
  EXPECT_EQ(skillPrompt("houdini", 19000), skillPrompt("anything-else", 19000));
  // An empty id also falls back to the Houdini prompt.
  EXPECT_EQ(skillPrompt("", std::nullopt), skillPrompt("houdini", std::nullopt));
  EXPECT_FALSE(skillPrompt("houdini", 19000).contains("18765"));
  // Passing 18767 for aftereffects gives the same text as passing no port.
  EXPECT_EQ(skillPrompt("aftereffects", 18767), skillPrompt("aftereffects", std::nullopt));
  QString terminal = skillPrompt("terminal", 20000);
  // The binding advice names the address without a port, so it stays the same whatever port is
  // configured.
  EXPECT_TRUE(terminal.contains(q("开发服务器请绑定 127.0.0.1。")));
  EXPECT_FALSE(terminal.contains("18775"));
}

}  // namespace
}  // namespace tarrow::manager
