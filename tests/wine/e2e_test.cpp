// quv-tool.exe against the stand-in service. (quv.exe itself: app_test.cpp.)
// clang-format off
#include <windows.h>
// clang-format on

#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "ipc/protocol.hpp"
#include "process.hpp"
#include "standin_process.hpp"

namespace quv {
namespace {

TEST(QuvToolCall, AsksTheServiceAndPrintsItsReply) {
  test::StandIn service(R"({"startDelayMs": 60000, "version": "9.9"})");
  const std::wstring tool = test::SiblingProgram(L"quv-tool.exe");
  const std::wstring pipe = L" --pipe " + service.Pipe();

  auto [code, out] = test::RunCaptured(tool, L"call status" + pipe);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(out,
            "{\"ok\":true,\"status\":{\"state\":\"off\",\"keepOn\":false,\"version\":\"9.9\"}}\n");

  std::tie(code, out) =
      test::RunCaptured(tool, L"call start -" + pipe, R"({"config":"{}","keepOn":true})");
  EXPECT_EQ(code, 0u);
  const auto reply = DecodeResponse(out);
  ASSERT_TRUE(reply.has_value()) << out;
  EXPECT_EQ(reply->Status->State, "starting");
  EXPECT_TRUE(reply->Status->KeepOn);
  const auto log = service.Requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(
      log[1],
      R"({"config":"sha256:44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a","keepOn":true,"op":"start"})");

  // The op given on the command line wins over one inside the request.
  std::tie(code, out) = test::RunCaptured(tool, L"call stop -" + pipe, R"({"op":"start"})");
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(service.Requests().back(), R"({"op":"stop"})");
}

TEST(QuvToolCall, NoServiceAndBadRequests) {
  const std::wstring tool = test::SiblingProgram(L"quv-tool.exe");
  const std::wstring nowhere = L" --pipe " + test::UniquePipe();
  EXPECT_EQ(test::RunCaptured(tool, L"call status" + nowhere),
            std::make_pair(DWORD{1},
                           std::string("{\"error\":\"служба подключения Quv не отвечает\"}\n")));
  EXPECT_EQ(test::RunCaptured(tool, L"call start -" + nowhere, "[1]").first, 2u);
  EXPECT_EQ(test::RunCaptured(tool, L"call start -" + nowhere, R"({"keepOn":1})").first, 2u);
  EXPECT_EQ(test::RunCaptured(tool, L"call" + nowhere).first, 2u);
  // A request never comes on the command line, where every process could read it.
  EXPECT_EQ(test::RunCaptured(tool, L"call start \"{}\"" + nowhere).first, 2u);
  // Only pipes of this computer.
  for (const wchar_t* pipe : {L"\\\\server\\pipe\\QuvService", L"\\\\.\\pipe\\a\\b", L"a/b"})
    EXPECT_EQ(test::RunCaptured(tool, std::wstring(L"call status --pipe ") + pipe).first, 2u)
        << pipe;
}

}  // namespace
}  // namespace quv
