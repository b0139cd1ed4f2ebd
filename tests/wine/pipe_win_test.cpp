// The pipe call against a small pipe server of the test's own, on real Windows named pipes.
// clang-format off
#include <windows.h>
// clang-format on

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "process.hpp"
#include "win/handle.hpp"
#include "win/pipe_win.hpp"

namespace quv {
namespace {

using namespace std::chrono_literals;

// The servers of these tests run in the test's own process.
bool ours(unsigned long pid) {
  return pid == GetCurrentProcessId();
}

// Serves one connection: reads the request line, then writes reply (if any) and waits hold
// before closing.
class OneShotServer {
 public:
  // The pipe is created here, before the thread starts, so the name exists as soon as the
  // constructor returns and a test can call it at once.
  OneShotServer(std::wstring name, std::string reply, std::chrono::milliseconds hold = 0ms)
      : name_(std::move(name)) {
    pipe_.reset(CreateNamedPipeW(name_.c_str(), PIPE_ACCESS_DUPLEX,
                                 PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 65536, 65536,
                                 0, nullptr));
    thread_ = std::thread([this, reply = std::move(reply), hold] {
      const HANDLE pipe = pipe_.get();
      // A client may connect between the pipe's creation and this call. ConnectNamedPipe then
      // fails with ERROR_PIPE_CONNECTED, which counts as a connection.
      if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return;
      char c = 0;
      DWORD n = 0;
      // One byte at a time, so reading stops exactly at the line feed. A client that leaves
      // without sending ends the loop too, with received still empty.
      while (::ReadFile(pipe, &c, 1, &n, nullptr) && n == 1) {
        received += c;
        if (c == '\n') break;
      }
      DWORD written = 0;
      if (!reply.empty())
        WriteFile(pipe, reply.data(), static_cast<DWORD>(reply.size()), &written, nullptr);
      std::this_thread::sleep_for(hold);
      // Disconnecting discards whatever the client has not read yet, so the flush first waits
      // until the reply has been taken.
      FlushFileBuffers(pipe);
      DisconnectNamedPipe(pipe);
    });
  }
  ~OneShotServer() {
    // Joining keeps pipe_ and received alive for as long as the thread uses them. It waits for a
    // client to have come and for hold to pass, so each server needs one connection.
    if (thread_.joinable()) thread_.join();
  }
  const std::wstring& name() const { return name_; }
  // Filled by the server thread without a lock. The reply is written only after the last append,
  // so a test that has got a reply may read it.
  std::string received;

 private:
  std::wstring name_;
  win::UniqueFile pipe_;
  std::thread thread_;
};

TEST(PipeCall, SendsOneLineAndReadsOneLine) {
  std::string received;
  {
    // The second line says false: were it read in place of the first, the OK check below would
    // fail.
    OneShotServer server(
        test::UniquePipe(),
        "{\"ok\":true,\"status\":{\"state\":\"on\",\"keepOn\":true}}\n{\"ok\":false}\n");
    const auto r = win::CallPipe(Context(), Request{.Op = "status"}, server.name(), ours);
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->OK);
    ASSERT_TRUE(r->Status.has_value());
    EXPECT_EQ(r->Status->State, "on");
    received = server.received;
  }
  EXPECT_EQ(received, "{\"op\":\"status\"}\n");
}

TEST(PipeCall, StartRequestGoesOutWithSortedRegionsAndOmissions) {
  std::string received;
  {
    OneShotServer server(test::UniquePipe(), "{\"ok\":true}\n");
    Request start{.Op = "start",
                  .Config = "{\"log\":\"<a&b>\"}",
                  .Regions = {{"eu", {"cs2.exe"}}, {"asia", {"pubg.exe", "lol.exe"}}},
                  .Session = 9};
    ASSERT_TRUE(win::CallPipe(Context(), start, server.name(), ours).has_value());
    received = server.received;
  }
  EXPECT_EQ(received,
            "{\"op\":\"start\",\"config\":\"{\\\"log\\\":\\\"\\u003ca\\u0026b\\u003e\\\"}\","
            "\"regions\":{\"asia\":[\"pubg.exe\",\"lol.exe\"],\"eu\":[\"cs2.exe\"]}}\n");
}

TEST(PipeCall, ReplyWithoutLineFeedAndRefusals) {
  {
    // Here the end of the connection, not a line feed, marks the end of the reply.
    OneShotServer server(test::UniquePipe(), "{\"ok\":true}");
    EXPECT_TRUE(win::CallPipe(Context(), Request{.Op = "status"}, server.name(), ours).has_value());
  }
  {
    OneShotServer server(test::UniquePipe(), "{\"ok\":false,\"error\":\"нельзя\"}\n");
    // A refusal is still a reply: the call succeeds and carries the service's text in Error. Only
    // an unreadable or missing reply turns into kServiceSilent, as in the next two blocks.
    const auto r = win::CallPipe(Context(), Request{.Op = "stop"}, server.name(), ours);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->Error, "нельзя");
  }
  {
    OneShotServer server(test::UniquePipe(), "garbage\n");
    EXPECT_EQ(win::CallPipe(Context(), Request{.Op = "status"}, server.name(), ours).error(),
              kServiceSilent);
  }
  {
    OneShotServer server(test::UniquePipe(), "");  // closes without a byte
    EXPECT_EQ(win::CallPipe(Context(), Request{.Op = "status"}, server.name(), ours).error(),
              kServiceSilent);
  }
}

TEST(PipeCall, NoServiceAndSilentServiceEndWithinTheirLimits) {
  auto start = Clock::now();
  // Nobody has created this fresh name, so there is no pipe to open.
  EXPECT_EQ(win::CallPipe(Context(), Request{.Op = "status"}, test::UniquePipe(), ours).error(),
            kServiceSilent);
  EXPECT_LT(Clock::now() - start, 3s);  // no pipe: at once, well inside the 3 s limit

  OneShotServer server(test::UniquePipe(), "", 6000ms);  // reads, then says nothing for 6 s
  start = Clock::now();
  EXPECT_EQ(win::CallPipe(Context().WithTimeout(1s), Request{.Op = "status"}, server.name(), ours)
                .error(),
            kServiceSilent);
  // The bound lies below the server's 6 s hold, so passing shows that the call ended by its own
  // timeout and not because the server closed. The test itself still lasts about 6 s, since the
  // server's destructor joins the thread.
  EXPECT_LT(Clock::now() - start, 4s);  // the caller's second, with a generous margin
}

TEST(PipeCall, ARefusedServerReceivesNoByte) {
  std::string received;
  std::vector<unsigned long> asked;
  {
    OneShotServer server(test::UniquePipe(), "{\"ok\":true,\"status\":{\"state\":\"on\"}}\n");
    const auto refuse = [&](unsigned long pid) {
      asked.push_back(pid);
      return false;
    };
    const auto r =
        win::CallPipe(Context(), Request{.Op = "start", .Config = "{}"}, server.name(), refuse);
    // error() may be read only when there is no value, so an unexpected reply is compared as plain
    // text instead.
    EXPECT_EQ(r ? "a reply" : r.error(), kServiceSilent);
    received = server.received;  // the server saw the client go
  }
  EXPECT_EQ(received, "");
  EXPECT_EQ(asked, std::vector<unsigned long>{GetCurrentProcessId()});  // asked once, about us
}

}  // namespace
}  // namespace quv
