/*
 * Checks the JSON text of the pipe's requests and responses, and the scripted fake that other code
 * can call in place of the service. Messages are encoded to one line, compared with a literal,
 * then decoded and compared as whole values. The decoders also get malformed and deeply nested
 * input, which has to give an empty result. The last test queues outcomes on the fake first, then
 * calls it and reads back what it recorded.
 */
#include "ipc/protocol.hpp"

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "fake_service.hpp"

namespace quv {
namespace {

TEST(PipeProtocol, RequestLinesFollowTheOmissionRules) {
  EXPECT_EQ(Encode(Request{.Op = "status"}), "{\"op\":\"status\"}\n");
  Request start;
  start.Op = "start";
  start.Config = R"({"a":"<&>"})";
  start.NoGames = true;
  start.MyGames = {"game.exe"};
  // eu is listed before asia, but the expected text has asia first: regions go out sorted by name.
  start.Regions = {{"eu", {"cs2.exe"}}, {"asia", {"a.exe", "b.exe"}}};
  start.KeepOn = true;
  start.Session = 7;  // never sent
  EXPECT_EQ(
      Encode(start),
      "{\"op\":\"start\",\"config\":\"{\\\"a\\\":\\\"\\u003c\\u0026\\u003e\\\"}\",\"noGames\":true,"
      "\"myGames\":[\"game.exe\"],\"regions\":{\"asia\":[\"a.exe\",\"b.exe\"],\"eu\":[\"cs2.exe\"]}"
      ","
      "\"keepOn\":true}\n");
  auto back = DecodeRequest(Encode(start));
  ASSERT_TRUE(back.has_value());
  // Session never reached the text, so the decoded request holds 0 there. Without this reset the
  // whole-value comparison would fail on 7.
  start.Session = 0;
  EXPECT_EQ(*back, start);
}

TEST(PipeProtocol, ResponsesRoundTripAndIgnoreUnknownKeys) {
  Response r;
  r.OK = true;
  r.Status = Status{.State = "on", .Since = 1765790000123, .Via = "ch", .Ms = 42, .KeepOn = true};
  // The last two values are rtt and loss. For nl the zero rtt and the empty loss lose their keys,
  // while its zero ms is still written.
  r.Observatory = {{"de", Health{true, 40, 10, 1, 38, 0.1}},
                   {"nl", Health{false, 0, 3, 3, 0, std::nullopt}}};
  r.Balancers = {{"games", ""}, {"main", "de"}};
  EXPECT_EQ(
      Encode(r),
      "{\"ok\":true,\"status\":{\"state\":\"on\",\"since\":1765790000123,\"via\":\"ch\",\"ms\":42,"
      "\"keepOn\":true},\"observatory\":{\"de\":{\"alive\":true,\"ms\":40,\"tried\":10,\"failed\":"
      "1,"
      "\"rtt\":38,\"loss\":0.1},\"nl\":{\"alive\":false,\"ms\":0,\"tried\":3,\"failed\":3}},"
      "\"balancers\":{\"games\":\"\",\"main\":\"de\"}}\n");
  EXPECT_EQ(DecodeResponse(Encode(r)), r);
  // A null status counts as absent, and the unknown key leaves no trace in the result.
  EXPECT_EQ(DecodeResponse(R"({"ok":true,"future":{"x":1},"status":null})"), Response{.OK = true});
  EXPECT_EQ(DecodeResponse(R"({"ok":true})"), Response{.OK = true});  // no line feed
  const auto refused = DecodeResponse(R"({"ok":false,"error":"Нет прав"})");
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->Error, "Нет прав");
}

// One wrong type under a known key refuses the whole reply, however deep it sits: text in since,
// 1.5 in ms, a number as a balancer's value.
TEST(PipeProtocol, GarbledRepliesAreRefused) {
  for (const char* bad :
       {"", "garbage", "[1]", "null", R"({"ok":"yes"})", R"({"ok":true,"status":[]})",
        R"({"ok":true,"status":{"since":"soon"}})",
        R"({"ok":true,"observatory":{"de":{"ms":1.5}}})", R"({"ok":true,"balancers":{"a":1}})"})
    EXPECT_FALSE(DecodeResponse(bad).has_value()) << bad;
}

TEST(PipeProtocol, NestingBeyondTheLimitIsRefused) {
  const auto nested = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  // The enclosing object takes one level itself, so kMaxJsonDepth arrays inside it are one too
  // many and kMaxJsonDepth - 1 still decode. The limit holds under unknown keys too.
  for (const std::string& bad :
       {std::string(100000, '['), R"({"ok":true,"future":)" + nested(100000) + "}",
        R"({"ok":true,"observatory":{"de":)" + nested(100000) + "}}",
        R"({"ok":true,"future":)" + nested(kMaxJsonDepth) + "}"})
    EXPECT_FALSE(DecodeResponse(bad).has_value()) << bad.substr(0, 40);
  EXPECT_FALSE(DecodeRequest(R"({"op":"status","future":)" + nested(100000) + "}").has_value());
  EXPECT_EQ(DecodeResponse(R"({"ok":true,"future":)" + nested(kMaxJsonDepth - 1) + "}"),
            Response{.OK = true});
}

TEST(FakeServiceSupport, ScriptsRepliesAndRecordsRequests) {
  test::FakeService fake;
  fake.Reply(Response{.OK = true});
  fake.Fail();
  const Service call = fake.AsService();
  EXPECT_TRUE(call(Context(), Request{.Op = "status"}).has_value());
  EXPECT_EQ(call(Context(), Request{.Op = "stop"}).error(), kServiceSilent);
  // The fake would now stay silent for an hour, so only the 20 ms timeout can end the call. The 30
  // second bound is wide to spare slow machines.
  fake.silence = std::chrono::hours(1);
  const auto start = Clock::now();
  EXPECT_FALSE(call(Context().WithTimeout(std::chrono::milliseconds(20)), Request{.Op = "status"}));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
  // The call that timed out is recorded as well.
  ASSERT_EQ(fake.Requests().size(), 3u);
  EXPECT_EQ(fake.Requests()[1].Op, "stop");
}

}  // namespace
}  // namespace quv
