// The stand-in registered as "QuvService" in the prefix's service manager, on the real pipe
// name: started by the program's own startService and reached by the program's own Call.
// clang-format off
#include <windows.h>
#include <aclapi.h>
// clang-format on

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "process.hpp"
#include "standin_process.hpp"
#include "win/error.hpp"
#include "win/handle.hpp"
#include "win/pipe_win.hpp"

namespace quv {
namespace {

using namespace std::chrono_literals;

// The program log's lines while it lives, without their time prefix and line break.
class LogLines {
 public:
  LogLines() {
    SetLogSink([this](std::string_view line) {
      std::lock_guard lock(mu_);
      line.remove_prefix(std::min<std::size_t>(line.size(), 20));  // "yyyy/mm/dd hh:mm:ss "
      if (line.ends_with('\n')) line.remove_suffix(1);
      lines_.emplace_back(line);
    });
  }
  ~LogLines() { SetLogSink(nullptr); }
  std::vector<std::string> Get() const {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

// One registration for the whole suite: registering and removing a service is slow enough.
class RegisteredService : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    try {
      service = std::make_unique<test::ServiceStandIn>();
    } catch (const std::exception& e) {
      problem = e.what();
    }
  }
  static void TearDownTestSuite() { service.reset(); }

  void SetUp() override { ASSERT_TRUE(service) << problem; }

  static inline std::unique_ptr<test::ServiceStandIn> service;
  static inline std::string problem;
};

TEST_F(RegisteredService, StartedByStartServiceAndReachedByCall) {
  ASSERT_TRUE(service->Stop());  // whatever an earlier test left
  ASSERT_TRUE(service->Start());
  const DWORD pid = service->Status().dwProcessId;
  EXPECT_NE(pid, 0u);

  // The pipe's server, as the pipe tells it, is the process the service manager names.
  {
    const win::UniqueFile client(CreateFileW(win::kServicePipe, GENERIC_READ | GENERIC_WRITE, 0,
                                             nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(client) << win::LastErrorText();
    ULONG server = 0;
    ASSERT_TRUE(GetNamedPipeServerProcessId(client.get(), &server)) << win::LastErrorText();
    EXPECT_EQ(server, pid);
  }

  const auto r = win::Call(Context().WithTimeout(10s), Request{.Op = "status"});
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_TRUE(r->OK);
  ASSERT_TRUE(r->Status.has_value());
  EXPECT_EQ(r->Status->Version, "stand-in");
  ASSERT_FALSE(service->Requests().empty());
  EXPECT_EQ(service->Requests().back(), R"({"op":"status"})");

  ASSERT_TRUE(service->Stop());
  EXPECT_EQ(win::Call(Context().WithTimeout(10s), Request{.Op = "status"}).error(), kServiceSilent);
}

TEST_F(RegisteredService, StartServiceLogsWhyTheServiceDidNotStart) {
  ASSERT_TRUE(service->EnsureRunning());
  LogLines log;
  win::startService();
  EXPECT_EQ(log.Get(), std::vector<std::string>{"служба не запустилась: " +
                                                win::ErrorText(ERROR_SERVICE_ALREADY_RUNNING)});
  EXPECT_EQ(service->Status().dwCurrentState, SERVICE_RUNNING);  // the refusal changed nothing
}

// Read off the pipe itself, through a client handle opened for its security only: what Serve
// actually gave the pipe, not what it meant to give.
TEST_F(RegisteredService, StandInPipesAdmitTheCurrentUserOnly) {
  ASSERT_TRUE(service->EnsureRunning());
  test::StandIn child;
  win::UniqueHandle token;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put()));
  unsigned char user[256];
  DWORD size = 0;
  ASSERT_TRUE(GetTokenInformation(token.get(), TokenUser, user, sizeof user, &size));
  const PSID me = reinterpret_cast<TOKEN_USER*>(user)->User.Sid;

  for (const std::wstring& pipe : {std::wstring(win::kServicePipe), child.Pipe()}) {
    SCOPED_TRACE(win::Narrow(pipe));
    ASSERT_TRUE(WaitNamedPipeW(pipe.c_str(), 5000));
    const win::UniqueFile client(
        CreateFileW(pipe.c_str(), READ_CONTROL, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(client) << win::LastErrorText();
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(GetSecurityInfo(client.get(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &dacl, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    const win::UniqueLocal owned(descriptor);
    ASSERT_NE(dacl, nullptr);  // a null DACL would admit everyone

    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
    EXPECT_TRUE(control & SE_DACL_PROTECTED);  // nothing inherited widens it

    ASSERT_EQ(dacl->AceCount, 1);
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, 0, &ace));
    const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(allowed->Header.AceFlags, 0);
    EXPECT_TRUE(EqualSid(const_cast<DWORD*>(&allowed->SidStart), me));
    // Full access, as stored: GENERIC_ALL or, mapped for a pipe, every file right.
    EXPECT_TRUE(allowed->Mask == GENERIC_ALL ||
                (allowed->Mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS)
        << std::hex << allowed->Mask;
  }
}

// While the service is stopped any local program may serve its pipe name; a request (a start
// carries every key credential) must not reach it, from the program or from quv-tool.
TEST_F(RegisteredService, ASquatterOnTheServicePipeGetsNotOneByte) {
  ASSERT_TRUE(service->Stop());
  test::TempDir dir;
  test::Child squatter(test::SiblingProgram(L"pipe_squatter.exe"),
                       std::wstring(win::kServicePipe) + L" \"" + win::Wide(dir.Path()) + L"\"");
  ASSERT_TRUE(test::WaitForPipe(win::kServicePipe, squatter));
  const std::string secret = "mervo://c2VjcmV0@de-1.example:443";
  const Request start{.Op = "start",
                      .Config = R"({"outbounds":[{"protocol":"mervo-link","settings":{"link":")" +
                                secret + R"("}}]})",
                      .KeepOn = true};
  LogLines log;
  // A polling caller: three calls, one log line.
  for (int i = 0; i < 3; ++i) {
    const auto r = win::Call(Context().WithTimeout(10s), start);
    EXPECT_EQ(r ? "a reply" : r.error(), kServiceSilent) << "call " << i;
  }
  const auto [code, out] = test::RunCaptured(test::SiblingProgram(L"quv-tool.exe"), L"call status");
  EXPECT_EQ(code, 1u);
  EXPECT_EQ(out, "{\"error\":\"служба подключения Quv не отвечает\"}\n");

  // Four connections came and went without a byte.
  for (int i = 0; i < 500 && test::Slurp(dir.File("connections")).size() < 4 * 6; ++i) Sleep(10);
  EXPECT_EQ(test::Slurp(dir.File("connections")), "ended\nended\nended\nended\n");
  EXPECT_EQ(test::Slurp(dir.File("bytes")), "");
  EXPECT_EQ(log.Get(),
            std::vector<std::string>{fmt::format(
                "запрос не отправлен: канал службы держит процесс {}, а служба не работает",
                squatter.Pid())});
}

// Every reason the check refuses a server, each logged once until the reason changes.
TEST_F(RegisteredService, ServiceCheckRefusalsAndTheirLogLines) {
  ASSERT_TRUE(service->EnsureRunning());
  const unsigned long pid = service->Status().dwProcessId;
  const unsigned long me = GetCurrentProcessId();
  const auto line = [](unsigned long holder, const std::string& because) {
    return fmt::format("запрос не отправлен: канал службы держит процесс {}, а {}", holder,
                       because);
  };
  const std::string elsewhere = fmt::format("служба работает в процессе {}", pid);
  LogLines log;
  EXPECT_TRUE(win::ServiceServes(pid));
  EXPECT_FALSE(win::ServiceServes(me));
  EXPECT_FALSE(win::ServiceServes(me));
  EXPECT_TRUE(win::ServiceServes(pid));
  EXPECT_FALSE(win::ServiceServes(me));  // after an admitted server, worth a line again

  ASSERT_TRUE(service->Stop());
  EXPECT_FALSE(win::ServiceServes(pid));  // the id the service had
  EXPECT_FALSE(win::ServiceServes(pid));

  service->Remove();
  EXPECT_FALSE(win::ServiceServes(me));
  EXPECT_FALSE(win::ServiceServes(me));
  EXPECT_EQ(log.Get(), (std::vector<std::string>{line(me, elsewhere), line(me, elsewhere),
                                                 line(pid, "служба не работает"),
                                                 line(me, "служба не установлена")}));

  service.reset();  // registered afresh for the tests after this one
  SetUpTestSuite();
}

}  // namespace
}  // namespace quv
