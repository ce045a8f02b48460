/*
 * Pins the gateway's command-line parsing, its JSON reply format, the rules for reading values
 * from requests, and the choice of overlay language. The command-line tables fix the accepted
 * forms and the exact refusal message for each rejected one. The reply test fixes the body layout
 * and the fallback when text cannot be encoded. The remaining tests pin how numbers, booleans, OCR
 * modes and the debug variable are read, and which language tags choose the Chinese texts.
 */
#include <gtest/gtest.h>

#include "tarrow/deskwarden/Configuration.h"
#include "tarrow/deskwarden/Controller.h"
#include "tarrow/deskwarden/OverlayText.h"
#include "tarrow/deskwarden/Reply.h"

using namespace tarrow::deskwarden;

TEST(CommandLine, AcceptedForms) {
  struct Row {
    std::vector<std::string> args;
    int port;
    bool diagnose;
  };
  // An empty list gives the default port 18773. Ports from 1024 to 65535 pass, a leading plus sign
  // or zero is accepted, a repeated --listen-port keeps the last value, and a repeated --diagnose
  // is harmless.
  for (const Row& r : std::vector<Row>{
           {{}, 18773, false},
           {{"--listen-port", "1024"}, 1024, false},
           {{"--listen-port", "65535"}, 65535, false},
           {{"--listen-port", "+18773"}, 18773, false},
           {{"--listen-port", "018773"}, 18773, false},
           {{"--listen-port", "18000", "--listen-port", "18001"}, 18001, false},
           {{"--diagnose", "--diagnose"}, 18773, true},
       }) {
    // argv[0] is a program path that parse skips; only the words after it are checked.
    std::vector<std::string> argv{"/x/Deskwarden"};
    argv.insert(argv.end(), r.args.begin(), r.args.end());
    auto c = Configuration::parse(argv);
    EXPECT_EQ(c.listenPort, r.port) << ::testing::PrintToString(r.args);
    EXPECT_EQ(c.diagnose, r.diagnose) << ::testing::PrintToString(r.args);
  }
}

TEST(CommandLine, RefusedForms) {
  struct Row {
    std::vector<std::string> args;
    std::string message;
  };
  // A bad port value (below 1024, above 65535, negative, not numeric, empty, space-padded, too
  // large, missing, or another option) names the option itself. A joined "=" form, a wrong-case
  // option or a stray extra word is named whole.
  for (const Row& r : std::vector<Row>{
           {{"--listen-port", "1023"}, "Invalid argument: --listen-port"},
           {{"--listen-port", "65536"}, "Invalid argument: --listen-port"},
           {{"--listen-port", "-1"}, "Invalid argument: --listen-port"},
           {{"--listen-port", "abc"}, "Invalid argument: --listen-port"},
           {{"--listen-port", ""}, "Invalid argument: --listen-port"},
           {{"--listen-port", " 18773"}, "Invalid argument: --listen-port"},
           {{"--listen-port", "99999999999999999999999"}, "Invalid argument: --listen-port"},
           {{"--listen-port"}, "Invalid argument: --listen-port"},
           {{"--listen-port", "--diagnose"}, "Invalid argument: --listen-port"},
           {{"--listen-port=18773"}, "Invalid argument: --listen-port=18773"},
           {{"--Diagnose"}, "Invalid argument: --Diagnose"},
           {{"--diagnose", "extra"}, "Invalid argument: extra"},
       }) {
    std::vector<std::string> argv{"/x/Deskwarden"};
    argv.insert(argv.end(), r.args.begin(), r.args.end());
    // If parse returns, the case fails; a refusal must carry exactly the expected message.
    try {
      Configuration::parse(argv);
      ADD_FAILURE() << "accepted " << ::testing::PrintToString(r.args);
    } catch (const Configuration::InvalidArgument& e) {
      EXPECT_EQ(e.what(), r.message) << ::testing::PrintToString(r.args);
    }
  }
}

TEST(Replies, SortedCompactWithLineFeed) {
  // Keys are sorted at every depth: api, backend (a before z), control.
  auto r = Reply::json(200, Json{{"control", "active"}, {"api", "x"}, {"backend", {{"z", 1}, {"a", true}}}});
  EXPECT_EQ(r.body, "{\"api\":\"x\",\"backend\":{\"a\":true,\"z\":1},\"control\":\"active\"}\n");
  EXPECT_EQ(r.headers.at(0).value, "application/json; charset=utf-8");
  // A failure keeps its status, and its body holds only error and message.
  auto f = Reply::failure(423, "CU_USER_ACTIVE", "m");
  EXPECT_EQ(f.status, 423);
  EXPECT_EQ(f.body, "{\"error\":\"CU_USER_ACTIVE\",\"message\":\"m\"}\n");
  // A text the writer cannot encode gives "{}" with the intended status.
  auto bad = Reply::json(201, Json{{"x", std::string("\xff")}});
  EXPECT_EQ(bad.status, 201);
  EXPECT_EQ(bad.body, "{}\n");
}

TEST(Requests, ValueReadingRules) {
  Json j = Json::parse(R"({"n": 2.9, "t": true, "f": false, "one": 1, "two": 2, "s": "1", "z": null})");
  // true reads as the number 1 and a string never reads as a number; 1 reads as true and 2 as no
  // boolean; integerPart truncates toward zero, so -2.9 becomes -2.
  EXPECT_EQ(numberValue(member(j, "t")), 1.0);
  EXPECT_EQ(numberValue(member(j, "s")), std::nullopt);
  EXPECT_EQ(booleanValue(member(j, "one")), true);
  EXPECT_EQ(booleanValue(member(j, "two")), std::nullopt);
  EXPECT_EQ(integerPart(-2.9), -2);
  // A missing member means automatic.
  EXPECT_EQ(Controller::ocrMode(nullptr), Controller::OCRMode::automatic);
  Json modes = Json::parse(R"({"a": "auto", "on": "on", "one": 1, "two": 2, "f": false, "z": null})");
  // The string "auto", the number 1 and false are accepted as modes; the string "on", the number 2
  // and null are refused.
  EXPECT_EQ(Controller::ocrMode(member(modes, "a")), Controller::OCRMode::automatic);
  EXPECT_EQ(Controller::ocrMode(member(modes, "one")), Controller::OCRMode::on);
  EXPECT_EQ(Controller::ocrMode(member(modes, "f")), Controller::OCRMode::off);
  EXPECT_EQ(Controller::ocrMode(member(modes, "on")), std::nullopt);
  EXPECT_EQ(Controller::ocrMode(member(modes, "two")), std::nullopt);
  EXPECT_EQ(Controller::ocrMode(member(modes, "z")), std::nullopt);
  // Only "1" enables debugging among the values tried; "true", "yes" and the empty string leave it
  // off.
  EXPECT_TRUE(Controller::debugEnabled({{"QEL_COMPUTER_USE_DEBUG", "1"}}));
  for (const char* v : {"true", "yes", ""}) EXPECT_FALSE(Controller::debugEnabled({{"QEL_COMPUTER_USE_DEBUG", v}}));
}

TEST(OverlayTexts, LanguageChoiceAndReasons) {
  // Tags starting with zh select Chinese whatever their case, script, region or encoding suffix.
  for (const char* zh : {"zh-Hans-CN", "zh-Hant-TW", "ZH", "zh_CN.UTF-8"}) {
    EXPECT_EQ(&OverlayText::choose({zh, "en"}), &OverlayText::chinese()) << zh;
  }
  // English listed before Chinese wins; Japanese alone, or no preference at all, falls back to
  // English.
  EXPECT_EQ(&OverlayText::choose({"en-US", "zh-Hans"}), &OverlayText::english());
  EXPECT_EQ(&OverlayText::choose({"ja-JP"}), &OverlayText::english());
  EXPECT_EQ(&OverlayText::choose({}), &OverlayText::english());

  using P = OverlayText::Permission;
  const auto& zh = OverlayText::chinese();
  const auto& en = OverlayText::english();
  // missing joins the permission names with each language's separator, and format puts the result
  // into the notReady sentence.
  EXPECT_EQ(OverlayText::format(zh.notReady, zh.missing({P::accessibility, P::screenRecording})),
            "Tarrow 未就绪：缺少辅助功能、屏幕录制权限");
  EXPECT_EQ(OverlayText::format(en.notReady, en.missing({P::accessibility, P::screenRecording})),
            "Tarrow is not ready: missing permission: Accessibility, Screen Recording");
  EXPECT_EQ(zh.missing({P::screenRecording}), "缺少屏幕录制权限");
  // With no permissions, Chinese gives a bare phrase while English keeps its prefix with nothing
  // after it.
  EXPECT_EQ(zh.missing({}), "缺少权限");
  EXPECT_EQ(en.missing({}), "missing permission: ");
  EXPECT_EQ(OverlayText::format(en.notReady, en.abortChannelUnavailable),
            "Tarrow is not ready: cannot listen for the Esc key");
  EXPECT_EQ(OverlayText::format(zh.notReady, zh.abortChannelUnavailable), "Tarrow 未就绪：无法监听 ESC 中止键");
}
