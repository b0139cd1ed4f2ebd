// WinHTTP, the client over it and the entrance probe, against the stand-in web server that
// tools/web-standin/harness.py starts around this program.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "base/crypto.hpp"
#include "base/files.hpp"
#include "base/json.hpp"
#include "process.hpp"
#include "setup/client.hpp"
#include "setup/oursites.hpp"
#include "standin_process.hpp"
#include "web_standin.hpp"
#include "win/http_win.hpp"
#include "win/probe_win.hpp"
#include "winhttp_checker.hpp"

namespace quv {
namespace {

using namespace std::chrono_literals;

using test::Env;
using test::WebFile;

int port(const char* name) {
  return test::WebPort(name);
}

std::string httpBase() {
  return "http://127.0.0.1:" + std::to_string(port("QUV_WEB_HTTP_PORT"));
}

void setScenario(const std::string& json) {
  writeFile(WebFile("scenario.json"), json);
}

std::vector<Json> allRequests() {
  std::vector<Json> out;
  std::istringstream in(test::Slurp(WebFile("requests.log")));
  for (std::string line; std::getline(in, line);)
    if (auto j = ParseJson(line)) out.push_back(*j);
  return out;
}

std::size_t logMark = 0;  // requests of earlier tests

// The requests the stand-in logged during this test.
std::vector<Json> requests() {
  auto all = allRequests();
  all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(logMark, all.size())));
  return all;
}

const Identity kIdentity{"1.0.16", "202610210403", "00112233445566778899aabbccddeeff", "Test PC",
                         "10.0.19045"};

class WebStandIn : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (Env("QUV_WEB_DIR").empty()) GTEST_SKIP() << "run through tools/web-standin/harness.py";
    win::UseWinHttp();
    test::TrustTestAuthority();
  }
  void SetUp() override {
    if (Env("QUV_WEB_DIR").empty()) GTEST_SKIP() << "run through tools/web-standin/harness.py";
    SetOurSites(DefaultHosts());
    setScenario("{}");
    logMark = allRequests().size();
  }

  static Client client(Clock::duration pause = 50ms) {
    return Client{.Identity = kIdentity, .Pause = pause};
  }
  static std::expected<ServerProfile, Failure> fetch(const Client& c, const std::string& link,
                                                     const Context& ctx = Context()) {
    return c.Fetch(ctx, link, *ParseUrl(link));
  }
  static std::expected<http::Response, std::string> get(const std::string& url,
                                                        const Context& ctx = Context()) {
    http::Request r;
    r.URL = *ParseUrl(url);
    r.Ctx = ctx;
    return http::DefaultTransport()->RoundTrip(r);
  }
};

TEST_F(WebStandIn, FetchSendsTheIdentityAndReadsTheProfile) {
  // The stand-in is the service here: only the service's own hosts hand over a configuration.
  ASSERT_TRUE(LoadOurSites(WebFile("hosts.json")).has_value());
  const auto p = fetch(client(), httpBase() + "/sub/tok1");
  ASSERT_TRUE(p.has_value()) << p.error().Text;
  EXPECT_EQ(p->Title, "Стенд");
  const auto log = requests();
  ASSERT_EQ(log.size(), 1u);
  const Json& h = log[0]["headers"];
  EXPECT_EQ(log[0]["path"], "/sub/***");
  EXPECT_EQ(log[0]["tokenSha256"], Sha256Hex("tok1"));
  EXPECT_EQ(h["user-agent"], UserAgent(kIdentity));
  EXPECT_EQ(h["x-hwid"], kIdentity.InstallID);
  EXPECT_EQ(h["x-device-model"], "Test PC");
  EXPECT_EQ(h["x-device-os"], "Windows");
  EXPECT_EQ(h["x-ver-os"], "10.0.19045");
  EXPECT_EQ(h["cache-control"], "no-cache");
  EXPECT_FALSE(h.contains("cookie"));
}

TEST_F(WebStandIn, ForeignSubscriptionWithItsHeaders) {
  setScenario(R"({"rules": [{"path": "/sub/foreign", "headers": {"Profile-Title": "base64:0JzQvtGP"},
    "body": "vless://u@a.example:443#first\nvless://u@b.example:443#second\n"}]})");
  const auto p = fetch(client(), httpBase() + "/sub/foreign");
  ASSERT_TRUE(p.has_value()) << p.error().Text;
  EXPECT_EQ(p->Title, "Моя");
  EXPECT_FALSE(p->XrayConfig.empty());
}

TEST_F(WebStandIn, RedirectsComeBackUnfollowed) {
  setScenario(R"({"rules": [{"path": "/sub/moved", "status": 302,
    "headers": {"Location": "/sub/tok1"}}]})");
  const auto r = get(httpBase() + "/sub/moved");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->Status, 302);
  EXPECT_EQ(r->Header.Get("location"), "/sub/tok1");

  const auto p = fetch(client(), httpBase() + "/sub/moved");
  EXPECT_EQ(p.error().Text, "Сервер ответил ошибкой 302. Попробуй позже.");
  const auto log = requests();
  EXPECT_EQ(log.size(), 4u);  // one look, three attempts, never the target
  for (const Json& line : log) EXPECT_EQ(line["tokenSha256"], Sha256Hex("moved"));
}

TEST_F(WebStandIn, DeadlinesCutSlowAndDrippingAnswers) {
  setScenario(R"({"rules": [{"path": "/slow", "delayMs": 10000, "body": "late"},
                            {"path": "/drip", "drip": true}]})");
  auto start = Clock::now();
  EXPECT_FALSE(get(httpBase() + "/slow", Context().WithTimeout(1s)).has_value());
  EXPECT_LT(Clock::now() - start, 5s);  // the second, with a generous margin

  start = Clock::now();
  const Context ctx = Context().WithTimeout(1500ms);
  auto r = get(httpBase() + "/drip", ctx);
  if (r) {
    EXPECT_FALSE(http::ReadAtMost(*r->Body, 1 << 20).has_value());
  }
  EXPECT_LT(Clock::now() - start, 6s);
}

// A line break would smuggle in headers of its own; a NUL would cut the header block short and
// silently drop every header after it. Either way nothing is sent.
TEST_F(WebStandIn, HeadersThatWouldSplitOrCutTheBlockAreRefused) {
  using namespace std::string_literals;
  struct Case {
    const char* what;
    std::string name, value, host;
  };
  const Case cases[] = {
      {"line break in a value", "x-device-model", "PC\r\nX-Injected: 1", ""},
      {"bare LF in a name", "x-a\nx-b", "1", ""},
      {"NUL in a value", "x-device-model", "PC\0tail"s, ""},
      {"NUL in a name", "x-dev\0ice"s, "PC", ""},
      {"NUL in the Host override", "x-device-model", "PC", "localhost\0evil"s},
      {"line break in the Host override", "x-device-model", "PC", "localhost\r\nX-Injected: 1"},
  };
  for (const Case& c : cases) {
    http::Request r;
    r.URL = *ParseUrl(httpBase() + "/sub/tok1");
    r.Header.Set(c.name, c.value);
    r.Header.Set("x-last", "after it");
    r.Host = c.host;
    EXPECT_FALSE(http::DefaultTransport()->RoundTrip(r).has_value()) << c.what;
    EXPECT_TRUE(requests().empty()) << c.what;
    logMark = allRequests().size();
  }

  // The block arrives whole: every header up to the last, and the Host override after them.
  http::Request r;
  r.URL = *ParseUrl(httpBase() + "/sub/tok1");
  for (int i = 0; i < 40; ++i) r.Header.Set("x-h" + std::to_string(i), std::string(i + 1, 'v'));
  r.Host = "direct.quvnet.example";
  const auto resp = http::DefaultTransport()->RoundTrip(r);
  ASSERT_TRUE(resp.has_value()) << resp.error();
  const auto log = requests();
  ASSERT_EQ(log.size(), 1u);
  for (int i = 0; i < 40; ++i)
    EXPECT_EQ(log[0]["headers"].value("x-h" + std::to_string(i), "missing"),
              std::string(i + 1, 'v'));
  EXPECT_EQ(log[0]["host"], "direct.quvnet.example");
}

TEST_F(WebStandIn, HttpsChecksCertificatesAgainstTheTrustedRoots) {
  const std::string https = "https://localhost:" + std::to_string(port("QUV_WEB_HTTPS_PORT"));
  const auto r = get(https + "/sub/tok1");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->Status, 200);
  EXPECT_TRUE(requests().back()["tls"].get<bool>());

  // The same names, from an issuer this prefix does not trust: refused before any request.
  logMark = allRequests().size();
  const std::string untrusted =
      "https://localhost:" + std::to_string(port("QUV_WEB_HTTPS_SELFSIGNED_PORT"));
  const auto refused = get(untrusted + "/sub/tok1");
  EXPECT_FALSE(refused.has_value()) << refused->Status;
  EXPECT_TRUE(requests().empty());
}

TEST_F(WebStandIn, FetchTakesTheDirectRoadWhenMainIsNotTheService) {
  if (port("QUV_WEB_HTTPS_PORT") != 443) GTEST_SKIP() << "roads need the HTTPS port 443";
  // Two names for this machine: the main road by address, the direct road by name. Main answers
  // with a page that is not the service's (or, where IP names are not checked, fails TLS).
  // The harness's hosts file names them, as a test stand's file would.
  ASSERT_TRUE(LoadOurSites(WebFile("hosts.json")).has_value());
  ASSERT_EQ(OurSites().DirectApiHost, "localhost");
  setScenario(R"({"rules": [{"host": "127.0.0.1", "pathPrefix": "/sub/",
                             "body": "<html>captive portal</html>"}]})");
  Roads roads;
  Client c = client();
  c.Roads = &roads;
  const auto p = fetch(c, "https://127.0.0.1/sub/tok1");
  ASSERT_TRUE(p.has_value()) << p.error().Text;
  EXPECT_EQ(p->Title, "Стенд");
  EXPECT_EQ(roads.First(), "direct");
  const auto log = requests();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back()["host"], "localhost");
  EXPECT_EQ(log.back()["headers"]["x-hwid"], kIdentity.InstallID);

  // The same through quv-tool, with the same hosts file.
  const auto [code, out] = test::RunCaptured(
      test::SiblingProgram(L"quv-tool.exe"), L"--hosts \"" + win::Wide(WebFile("hosts.json")) + L"\" fetch -",
      "https://127.0.0.1/sub/tok1\n");
  EXPECT_EQ(code, 0u) << out;
  const auto answer = ParseJson(out);
  ASSERT_TRUE(answer.has_value()) << out;
  EXPECT_EQ((*answer)["road"], "direct");
  EXPECT_EQ((*answer)["profile"]["title"], "Стенд");
  EXPECT_EQ(out.find("tok1"), std::string::npos);
}

// Requests cancelled at random moments while their answers drip in, some by their deadline's
// timer and some by another thread, next to requests that read whole answers: no WinHTTP call may
// name a handle after its close returned, nor another request's handle (Wine hands a closed
// handle's value to the next handle opened, so such a call would act on someone else's request),
// and every whole answer arrives intact.
TEST_F(WebStandIn, CancelledReadsNeverTouchAClosedHandle) {
  ASSERT_TRUE(test::WinHttpChecker::Install());
  setScenario(R"({"rules": [{"path": "/drip", "body": "begin", "drip": true},
                            {"path": "/whole", "bodyBytes": 100000}]})");
  const auto transport = win::NewWinHttpTransport({});  // opened after the checker: all tracked
  std::atomic<int> cutReading{0}, whole{0};
  std::mutex mu;
  std::vector<std::string> broken;
  test::WinHttpChecker::Start();
  std::vector<std::thread> callers;
  for (int t = 0; t < 12; ++t)
    callers.emplace_back([&, t] {
      std::mt19937 random(static_cast<unsigned>(t));
      for (int i = 0; i < 16; ++i) {
        http::Request r;
        if (i % 4 == 3) {
          r.URL = *ParseUrl(httpBase() + "/whole");
          auto resp = transport->RoundTrip(r);
          auto body = resp ? http::ReadAtMost(*resp->Body, 1 << 20)
                           : std::expected<std::string, std::string>(std::unexpect, resp.error());
          if (body && *body == std::string(100000, 'x')) {
            ++whole;
          } else {
            std::lock_guard lock(mu);
            broken.push_back(body ? "a body of " + std::to_string(body->size()) : body.error());
          }
          continue;
        }
        r.URL = *ParseUrl(httpBase() + "/drip");
        const auto after = std::chrono::milliseconds(std::uniform_int_distribution(0, 400)(random));
        std::thread canceller;
        if (i % 2 == 0) {
          r.Ctx = Context().WithTimeout(after);  // the timer thread ends it
        } else {
          r.Ctx = Context().WithCancel();
          canceller = std::thread([ctx = r.Ctx, after] {
            std::this_thread::sleep_for(after);
            ctx.Cancel();
          });
        }
        // The body never ends: every request ends in an error, most of them while reading (or,
        // for a deadline, possibly WinHTTP's own time-out of the same length just before it).
        if (auto resp = transport->RoundTrip(r)) {
          char buf[4096];
          bool read = false;
          while (true) {
            const auto n = resp->Body->Read(buf);
            if (n && *n == 0) {
              std::lock_guard lock(mu);
              broken.push_back("an endless body ended");
            }
            if (!n || *n == 0) break;
            read = true;
          }
          cutReading += read;
        }
        if (canceller.joinable()) canceller.join();
      }
    });
  for (std::thread& t : callers) t.join();
  const auto misuse = test::WinHttpChecker::Stop();
  EXPECT_TRUE(misuse.empty()) << misuse.size() << " calls, the first: " << misuse.front();
  EXPECT_TRUE(broken.empty()) << broken.size() << ", the first: " << broken.front();
  EXPECT_EQ(whole.load(), 12 * 4);
  EXPECT_GT(cutReading.load(), 0);  // else the test showed nothing
  std::printf("{\"cancelled\":%d,\"cutWhileReading\":%d,\"whole\":%d}\n", 12 * 12,
              cutReading.load(), whole.load());
}

// In a program of its own, so that no thread or handle of the test framework is counted.
TEST_F(WebStandIn, HundredCancelledRacesLeaveNothingBehind) {
  const auto [code, out] = test::RunCaptured(test::SiblingProgram(L"http_leak_probe.exe"), L"");
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
  EXPECT_EQ(code, 0u) << "exit code " << hex << ", its output:\n" << out;
  std::printf("%s", out.c_str());
}

// A listening socket of the test's own; nothing is ever accepted.
class Listener {
 public:
  Listener(int family, const char* address) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    s_ = socket(family, SOCK_STREAM, IPPROTO_TCP);
    if (s_ == INVALID_SOCKET) return;
    sockaddr_storage a{};
    int length = 0;
    if (family == AF_INET6) {
      auto* v6 = reinterpret_cast<sockaddr_in6*>(&a);
      v6->sin6_family = AF_INET6;
      inet_pton(AF_INET6, address, &v6->sin6_addr);
      length = sizeof *v6;
    } else {
      auto* v4 = reinterpret_cast<sockaddr_in*>(&a);
      v4->sin_family = AF_INET;
      inet_pton(AF_INET, address, &v4->sin_addr);
      length = sizeof *v4;
    }
    if (bind(s_, reinterpret_cast<sockaddr*>(&a), length) != 0 || listen(s_, 8) != 0) return;
    getsockname(s_, reinterpret_cast<sockaddr*>(&a), &length);
    port_ = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&a)->sin6_port
                                     : reinterpret_cast<sockaddr_in*>(&a)->sin_port);
  }
  ~Listener() { Close(); }
  void Close() {
    if (s_ != INVALID_SOCKET) closesocket(s_);
    s_ = INVALID_SOCKET;
  }
  int Port() const { return port_; }

 private:
  SOCKET s_ = INVALID_SOCKET;
  int port_ = 0;
};

TEST_F(WebStandIn, ProbeMeasuresEntrances) {
  win::WinDialer dialer;
  // TLS with a certificate for other names: still an entrance that speaks TLS.
  ProbeResult r = Probe(dialer, Context(), "127.0.0.1", port("QUV_WEB_HTTPS_PORT"),
                        "unrelated.invalid", 4s);
  EXPECT_TRUE(r.ok);
  EXPECT_GE(r.ms, 1);
  EXPECT_TRUE(Probe(dialer, Context(), "localhost", port("QUV_WEB_HTTP_PORT"), "", 4s).ok);

  // Accepts TCP, never answers the handshake: nothing at the time-out.
  auto start = Clock::now();
  r = Probe(dialer, Context(), "127.0.0.1", port("QUV_WEB_TLS_SILENT_PORT"), "x.example", 1s);
  EXPECT_EQ(r, (ProbeResult{0, false}));
  EXPECT_LT(Clock::now() - start, 4s);

  // A closed port fails at once, long before the time-out.
  Listener closed(AF_INET, "127.0.0.1");
  const int closedPort = closed.Port();
  closed.Close();
  start = Clock::now();
  EXPECT_EQ(Probe(dialer, Context(), "127.0.0.1", closedPort, "", 10s), (ProbeResult{0, false}));
  EXPECT_LT(Clock::now() - start, 5s);

  const auto [code, out] = test::RunCaptured(
      test::SiblingProgram(L"quv-tool.exe"),
      L"probe 127.0.0.1 " + std::to_wstring(port("QUV_WEB_HTTPS_PORT")) + L" unrelated.invalid");
  EXPECT_EQ(code, 0u);
  EXPECT_TRUE(out.find("\"ok\":true") != std::string::npos) << out;
}

TEST_F(WebStandIn, ProbeDialsIPv6LiteralsInBrackets) {
  Listener v6(AF_INET6, "::1");
  if (v6.Port() == 0) GTEST_SKIP() << "no IPv6 loopback here";
  win::WinDialer dialer;
  EXPECT_TRUE(Probe(dialer, Context(), "::1", v6.Port(), "", 4s).ok);
}

// An IPv4-mapped literal names an IPv4 address: it reaches a listener that has IPv4 only, in
// every way of writing it.
TEST_F(WebStandIn, ProbeReachesIPv4MappedLiteralsOverIPv4) {
  Listener v4(AF_INET, "127.0.0.1");
  ASSERT_NE(v4.Port(), 0);
  win::WinDialer dialer;
  for (const char* literal :
       {"::ffff:127.0.0.1", "::FFFF:127.0.0.1", "0:0:0:0:0:ffff:127.0.0.1", "::ffff:7f00:1"}) {
    const ProbeResult r = Probe(dialer, Context(), literal, v4.Port(), "", 4s);
    EXPECT_TRUE(r.ok) << literal;
    EXPECT_GE(r.ms, r.ok ? 1 : 0) << literal;
  }
}

// What the stand-in's recording listener saw of each handshake (tls.log), once the probe's
// connection has closed; waits a little for the line, since the server writes it when it sees
// the close.
std::vector<Json> tlsLog(std::size_t atLeast) {
  std::vector<Json> out;
  for (int i = 0; i < 100 && out.size() < atLeast; ++i) {
    out.clear();
    std::istringstream in(test::Slurp(WebFile("tls.log")));
    for (std::string line; std::getline(in, line);)
      if (auto j = ParseJson(line)) out.push_back(*j);
    if (out.size() < atLeast) Sleep(50);
  }
  return out;
}

// The probe proves only that the far end speaks TLS: the handshake carries the name and the ALPN
// list, and not one byte follows it.
TEST_F(WebStandIn, ProbeSendsNothingAfterTheHandshake) {
  win::WinDialer dialer;
  const std::size_t before = tlsLog(0).size();
  const ProbeResult r = Probe(dialer, Context(), "127.0.0.1", port("QUV_WEB_TLS_RECORD_PORT"),
                              "entrance.example", 4s);
  EXPECT_TRUE(r.ok);
  const auto log = tlsLog(before + 1);
  ASSERT_EQ(log.size(), before + 1);
  const Json& seen = log.back();
  EXPECT_TRUE(seen.value("handshake", false)) << seen.dump();
  EXPECT_EQ(seen.value("serverName", Json()), "entrance.example");
  EXPECT_EQ(seen.value("alpn", Json()), "h2");
  EXPECT_EQ(seen.value("bytesAfterHandshake", -1), 0) << seen.dump();
}

}  // namespace
}  // namespace quv
