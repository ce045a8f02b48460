/*
 * Tests the guard's pure parts without a server. isLoopback is run against a table of authorities
 * for listening port 18769. Middleware::handle is run against hand-built requests for port 18765,
 * in both text sets. Each refusal must have status 403, the exact expected body and a single
 * Content-Type header. A nullopt expectation means the request must pass.
 */
#include "tarrow/loopback/LocalRequestGuard.h"

#include <gtest/gtest.h>

using namespace tarrow;
using namespace tarrow::loopback;
namespace Guard = tarrow::loopback::LocalRequestGuard;

namespace {

TEST(LocalRequestGuard, LoopbackHostTable) {
  struct Row {
    const char* authority;
    bool loopback;
  };
  // "+18769" and "018769" pass because the port goes through the signed parse. Only the literal
  // "[::1]" counts as IPv6 loopback, so the expanded form and a bare "::1" fail. The trailing-dot
  // "localhost." is not in the table either.
  const Row rows[] = {
      {"127.0.0.1:18769", true},
      {"LOCALHOST:18769", true},
      {"localhost", true},
      {"127.0.0.1", true},
      {"[::1]:18769", true},
      {"[::1]", true},
      {"127.0.0.1:+18769", true},
      {"[::1]:+18769", true},
      {"127.0.0.1:018769", true},
      {"127.0.0.1:18765", false},
      {"127.0.0.1:", false},
      {"[::1]:", false},
      {"[::1]x", false},
      {"[::1", false},
      {"::1", false},
      {"0.0.0.0:18769", false},
      {"[0:0:0:0:0:0:0:1]:18769", false},
      {"localhost.:18769", false},
      {"127.0.0.1:abc", false},
      {"127.0.0.1:+", false},
      {"127.0.0.1: 18769", false},
      {"127.0.0.1:-18769", false},
      {"127.0.0.1:99999999999999999999", false},
      {"evil.example:18769", false},
      {"", false},
  };
  for (const Row& row : rows)
    EXPECT_EQ(Guard::isLoopback(row.authority, 18769), row.loopback) << "authority: " << row.authority;
  // Pins the set itself, so adding or dropping a host name fails here as well as in the rows.
  EXPECT_EQ(Guard::loopbackHosts(), (std::set<std::string>{"127.0.0.1", "localhost", "[::1]"}));
}

// Only the headers vary; method, target and path stay fixed at GET "/".
http::Request requestWith(std::vector<http::HeaderField> headers) {
  http::Request r;
  r.method = http::Method::Get;
  r.methodText = "GET";
  r.target = r.path = "/";
  r.headers = std::move(headers);
  return r;
}

// The expected bodies are spelled out in full so that any change to the guard's texts, even one
// byte, fails the test.
const std::string kZhOrigin = "已拒绝：请求带有 Origin，视为来自网页。请用 curl 等 HTTP 客户端直接调用。\n";
std::string zhFetch(const std::string& v) {
  return "已拒绝：请求来自网页（Sec-Fetch-Site: " + v + "）。请用 curl 等 HTTP 客户端直接调用。\n";
}
// The listening port 18765 appears twice, as hostText builds it.
const std::string kZhHost18765 = "已拒绝：Host 必须是 127.0.0.1:18765 或 localhost:18765。\n";
const std::string kEnOrigin = "request with Origin is not allowed\n";
const std::string kEnFetch = "browser request is not allowed\n";
const std::string kEnHost = "Host must be loopback on the gateway port\n";

TEST(LocalRequestGuard, ChecksRunInOrderAndNameTheFirstFailure) {
  struct Row {
    const char* name;
    std::vector<http::HeaderField> headers;
    std::optional<std::string> chinese;  // nullopt: passes
    std::optional<std::string> english;
  };
  // Row names tell which check must win when several would fail. For example, a cross-site
  // Sec-Fetch-Site is reported before a foreign Host. "origin in any case" and "sec-fetch-site"
  // show that header names match case-insensitively.
  const std::vector<Row> rows = {
      {"plain local request", {{"Host", "127.0.0.1:18765"}}, std::nullopt, std::nullopt},
      {"no Host at all", {}, std::nullopt, std::nullopt},
      {"empty Origin", {{"Host", "127.0.0.1:18765"}, {"Origin", ""}}, kZhOrigin, kEnOrigin},
      {"origin in any case", {{"oRiGiN", "http://x"}}, kZhOrigin, kEnOrigin},
      {"Origin before foreign Host", {{"Host", "evil:1"}, {"Origin", "http://evil"}}, kZhOrigin, kEnOrigin},
      {"Origin before Sec-Fetch-Site", {{"Sec-Fetch-Site", "cross-site"}, {"Origin", "x"}}, kZhOrigin, kEnOrigin},
      {"cross-site before foreign Host",
       {{"Host", "evil:1"}, {"Sec-Fetch-Site", "cross-site"}},
       zhFetch("cross-site"),
       kEnFetch},
      {"NONE passes", {{"Host", "localhost:18765"}, {"Sec-Fetch-Site", "NONE"}}, std::nullopt, std::nullopt},
      {"None passes", {{"sec-fetch-site", "None"}}, std::nullopt, std::nullopt},
      {"Same-Site keeps its case in the text", {{"Sec-Fetch-Site", "Same-Site"}}, zhFetch("Same-Site"), kEnFetch},
      {"two none fields are joined",
       {{"Sec-Fetch-Site", "none"}, {"sec-fetch-site", "none"}},
       zhFetch("none, none"),
       kEnFetch},
      {"empty Sec-Fetch-Site", {{"Sec-Fetch-Site", ""}}, zhFetch(""), kEnFetch},
      {"foreign port names the listening port twice", {{"Host", "127.0.0.1:18769"}}, kZhHost18765, kEnHost},
      {"empty port", {{"Host", "127.0.0.1:"}}, kZhHost18765, kEnHost},
      {"bare ::1", {{"Host", "::1"}}, kZhHost18765, kEnHost},
      {"[::1] with the port", {{"Host", "[::1]:18765"}}, std::nullopt, std::nullopt},
      {"[::1] without port", {{"Host", "[::1]"}}, std::nullopt, std::nullopt},
      {"localhost without port", {{"Host", "localhost"}}, std::nullopt, std::nullopt},
  };
  // Both guards listen on 18765, so a Host naming 18769 is foreign.
  const Guard::Middleware chinese(18765, Guard::Texts::Chinese);
  const Guard::Middleware english(18765, Guard::Texts::English);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto request = requestWith(row.headers);
    // Each row runs through both guards with its own expectation for each language.
    for (const auto& [guard, expected] : {std::pair{&chinese, row.chinese}, std::pair{&english, row.english}}) {
      const auto answer = guard->handle(request);
      // ASSERT stops the row when pass and refusal disagree, before the optional is dereferenced.
      ASSERT_EQ(answer.has_value(), expected.has_value());
      if (!answer) continue;
      EXPECT_EQ(answer->status, 403);
      EXPECT_EQ(answer->body, *expected);
      // Exactly one header is expected, which rules out a duplicate or extra Content-Type.
      ASSERT_EQ(answer->headers.size(), 1u);
      EXPECT_EQ(answer->headers[0].name, "Content-Type");
      EXPECT_EQ(answer->headers[0].value, "text/plain; charset=utf-8");
    }
  }
}

}  // namespace
