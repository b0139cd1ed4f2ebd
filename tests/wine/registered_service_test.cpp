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
  // Running, whatever an earlier test left.
  static bool running() {
    return service->Status().dwCurrentState == SERVICE_RUNNING || service->Start();
  }

  static inline std::unique_ptr<test::ServiceStandIn> service;
  static inline std::string problem;
};

TEST_F(RegisteredService, StartedByStartServiceAndReachedByCall) {
  ASSERT_EQ(service->Status().dwCurrentState, SERVICE_STOPPED);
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
  ASSERT_TRUE(running());
  LogLines log;
  win::startService();
  EXPECT_EQ(log.Get(), std::vector<std::string>{"служба не запустилась: " +
                                                win::ErrorText(ERROR_SERVICE_ALREADY_RUNNING)});
  EXPECT_EQ(service->Status().dwCurrentState, SERVICE_RUNNING);  // the refusal changed nothing
}

// Read off the pipe itself, through a client handle opened for its security only: what Serve
// actually gave the pipe, not what it meant to give.
TEST_F(RegisteredService, StandInPipesAdmitTheCurrentUserOnly) {
  ASSERT_TRUE(running());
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
    EXPECT_TRUE(allowed->Mask == GENERIC_ALL || (allowed->Mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS)
        << std::hex << allowed->Mask;
  }
}

}  // namespace
}  // namespace quv
