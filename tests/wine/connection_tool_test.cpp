// quv-tool's connection commands end to end, run inside tools/web-standin/harness.py: the web
// stand-in hands out a setup behind a subscription link, the stand-in service registered as
// "QuvService" runs it, and every step is read off the tool's status view, the data folder and
// the two stand-ins' request logs.
// clang-format off
#include <windows.h>
// clang-format on

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/settings.hpp"
#include "base/crypto.hpp"
#include "base/files.hpp"
#include "base/json.hpp"
#include "end_to_end.hpp"
#include "plain_forms.hpp"
#include "process.hpp"
#include "standin_process.hpp"
#include "test_files.hpp"
#include "web_standin.hpp"
#include "win/system_win.hpp"
#include "win/wide.hpp"

namespace quv {
namespace {

using test::Env;
using test::WebFile;

constexpr std::string_view kToken = "e2eT0ken-Vb7Qx2Lm9Pz4Rk8S";

// The configuration exactly as the service writes it, odd spacing and number forms included: it
// must reach the connection service byte for byte.
const std::string kXray =
    R"({"outbounds": [{"tag": "de-1", "protocol": "vless", "settings": {"vnext": [{"address": "127.0.0.1", "port": TLS_PORT}]},)"
    R"( "streamSettings": {"security": "tls", "tlsSettings": {"serverName": "localhost"}}},)"
    R"( {"tag": "fi-1", "protocol": "vless", "settings": {"vnext": [{"address": "127.0.0.1", "port": SILENT_PORT}]},)"
    R"( "streamSettings": {"security": "tls", "tlsSettings": {"serverName": "localhost"}}}],)"
    R"( "observatory": {"probeInterval": "1.50e1s"}, "x": 1.50})";

std::string replaced(std::string text, std::string_view what, const std::string& with) {
  text.replace(text.find(what), what.size(), with);
  return text;
}

std::string xrayText() {
  return replaced(replaced(kXray, "TLS_PORT", std::to_string(test::WebPort("QUV_WEB_TLS_RECORD_PORT"))),
                  "SILENT_PORT", std::to_string(test::WebPort("QUV_WEB_SILENT_PORT")));
}

std::string profileAnswer() {
  return R"({"ok":true,"state":"active","title":"Стенд","until":"1790000000","entrances":[)"
         R"({"id":"de-1","tag":"🇩🇪 Германия","node":"de","path":"https","up":true},)"
         R"({"id":"fi-1","tag":"🇫🇮 Финляндия","node":"fi","path":"https","up":true}],"xray":)" +
         xrayText() + "}";
}

const std::string kLink = "https://127.0.0.1/sub/" + std::string(kToken);

std::vector<Json> jsonLines(const std::string& text) {
  std::vector<Json> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (auto j = ParseJson(line)) out.push_back(*j);
  return out;
}

std::vector<std::string> ids(const Json& view) {
  std::vector<std::string> out;
  if (view["entrances"].is_array())
    for (const Json& e : view["entrances"]) out.push_back(e["id"].get<std::string>());
  return out;
}

const Json* entrance(const Json& view, std::string_view id) {
  if (!view["entrances"].is_array()) return nullptr;
  for (const Json& e : view["entrances"])
    if (e["id"] == id) return &e;
  return nullptr;
}

bool exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(PathFromUtf8(path), ec);
}

// Games routing in the configuration: the status view has its games part only then.
std::string xrayWithGames() {
  std::string xray = xrayText();
  xray.insert(xray.rfind('}'),
              R"(, "routing": {"rules": [{"ruleTag": "mervo-games", "balancerTag": "games"}],)"
              R"( "balancers": [{"tag": "games", "selector": ["de-1"], "fallbackTag": "de-1"}]})");
  return xray;
}

// The user's Steam folder (HKCU\Software\Valve\Steam, "SteamPath") named while it lives; the
// registry as it was afterwards, for the other tests of the prefix.
class SteamPathFor {
 public:
  explicit SteamPathFor(const std::string& folder) {
    old_ = sys_.RegGetString(platform::RegRoot::CurrentUser, kKey, "SteamPath");
    hadKey_ = sys_.RegKeyExists(platform::RegRoot::CurrentUser, kKey);
    set_ = sys_.RegSetString(platform::RegRoot::CurrentUser, kKey, "SteamPath", folder);
  }
  ~SteamPathFor() {
    if (old_) {
      sys_.RegSetString(platform::RegRoot::CurrentUser, kKey, "SteamPath", *old_);
    } else if (hadKey_) {
      sys_.RegRemoveValue(platform::RegRoot::CurrentUser, kKey, "SteamPath");
    } else {
      RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Valve\\Steam");
      RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Valve");  // only when empty
    }
  }
  SteamPathFor(const SteamPathFor&) = delete;
  SteamPathFor& operator=(const SteamPathFor&) = delete;

  bool Set() const { return set_; }

 private:
  static constexpr std::string_view kKey = "Software\\Valve\\Steam";
  win::WinSystem sys_;
  std::optional<std::string> old_;
  bool hadKey_ = false;
  bool set_ = false;
};

// Each test a data folder and a registered stand-in service of its own.
class ToolConnection : public test::EndToEnd<ToolConnection> {
 protected:
  static void SetUpTestSuite() {
    if (Env("QUV_WEB_DIR").empty()) return;
    test::TrustTestAuthority();
  }
  void SetUp() override {
    if (Env("QUV_WEB_DIR").empty()) GTEST_SKIP() << "run through tools/web-standin/harness.py";
    // Links on another port travel no roads, and over TLS Wine's WinHTTP does not get through to
    // the address itself.
    if (test::WebPort("QUV_WEB_HTTPS_PORT") != 443) GTEST_SKIP() << "roads need the HTTPS port 443";
    makeFolder();
    std::filesystem::create_directories(PathFromUtf8(dir()));
  }
  void TearDown() override { TearDownTestSuite(); }

  // quv-tool over this test's data folder and the harness's service hosts.
  static test::ToolRun tool(const std::wstring& args, std::optional<std::string> input = std::nullopt) {
    return EndToEnd::tool(L"--hosts \"" + win::Wide(WebFile("hosts.json")) + L"\" " + args,
                          std::move(input));
  }
  // The web stand-in answers the setup link with this answer, after the rules before it.
  static bool serve(const std::string& answer, OrderedJson before = OrderedJson::array()) {
    before.push_back(OrderedJson{{"path", "/sub/" + std::string(kToken)},
                                 {"headers", {{"Content-Type", "application/json"}}},
                                 {"body", answer}});
    return writeFile(WebFile("scenario.json"), OrderedJson{{"rules", before}}.dump()).has_value();
  }
  static std::string secretFile() { return JoinPath(file("secrets"), "subscription-link.bin"); }
};

TEST_F(ToolConnection, AddConnectStatusDisconnectForget) {
  // The main road (the link's host) ends at a captive portal; the direct road reaches the service.
  ASSERT_TRUE(serve(profileAnswer(), OrderedJson::array({OrderedJson{{"host", "127.0.0.1"},
                                                                     {"pathPrefix", "/sub/"},
                                                                     {"body", "<html>captive portal</html>"}}})));
  ASSERT_TRUE(startService(R"({"startDelayMs": 300, "via": "de", "ms": 42})")) << problem;
  const std::string xray = xrayText();

  test::ToolRun r = tool(L"status");
  EXPECT_EQ(r.code, 0u) << r.out;
  EXPECT_EQ(r.view["phase"], "noSetup") << r.out;
  r = tool(L"connect --wait 5");
  EXPECT_EQ(r.code, 1u) << r.out;
  EXPECT_EQ(r.view["phase"], "noSetup") << r.out;

  // Adding: fetched from the web stand-in, the link kept as a protected secret.
  r = tool(L"add -", "просто текст");
  EXPECT_EQ(r.code, 1u) << r.out;
  EXPECT_EQ(r.view["addError"], "Это не похоже на ссылку с настройкой.") << r.out;
  r = tool(L"add -", kLink);
  ASSERT_EQ(r.code, 0u) << r.out;
  EXPECT_EQ(r.view["phase"], "off") << r.out;
  EXPECT_FALSE(r.view.contains("addError")) << r.out;
  EXPECT_EQ(ids(r.view), (std::vector<std::string>{"de-1", "fi-1"})) << r.out;
  EXPECT_EQ(r.out.find(kToken), std::string::npos);
  const auto web = jsonLines(test::Slurp(WebFile("requests.log")));
  const auto direct = [] {
    const auto all = jsonLines(test::Slurp(WebFile("requests.log")));
    return std::count_if(all.begin(), all.end(), [](const Json& j) { return j["host"] == "localhost"; });
  };
  const auto directBefore = direct();
  ASSERT_FALSE(web.empty());
  EXPECT_EQ(web.back()["tokenSha256"], Sha256Hex(kToken));
  EXPECT_EQ(web.back()["host"], "localhost");
  // The road that worked is remembered in the settings, as the program does.
  EXPECT_EQ(DecodeSettings(test::Slurp(file("settings.json"))).Road, "direct");
  EXPECT_EQ(test::Slurp(file("config.json")), xray);
  const std::string secret = test::Slurp(secretFile());
  ASSERT_FALSE(secret.empty());
  for (const std::string_view text : {std::string_view(kLink), kToken})
    for (const auto& [form, bytes] : test::PlainForms(text))
      EXPECT_EQ(secret.find(bytes), std::string::npos) << form;
  const std::string profile = test::Slurp(file("profile.json"));
  EXPECT_EQ(profile.find(kToken), std::string::npos);
  EXPECT_NE(profile.find("de-1"), std::string::npos) << profile;

  // Refreshing fetches again; a refusal keeps the setup and shows why.
  r = tool(L"refresh");
  EXPECT_EQ(r.code, 0u) << r.out;
  EXPECT_FALSE(r.view.contains("trouble")) << r.out;
  EXPECT_EQ(direct(), directBefore + 1);
  writeFile(WebFile("scenario.json"),
            R"({"rules": [{"pathPrefix": "/sub/", "status": 403, "json": {"ok": false, "msg": "Подписка закончилась"}}]})");
  r = tool(L"refresh");
  EXPECT_EQ(r.code, 1u) << r.out;
  EXPECT_EQ(r.view["trouble"], "Подписка закончилась") << r.out;
  EXPECT_EQ(test::Slurp(file("config.json")), xray);
  EXPECT_EQ(ids(r.view), (std::vector<std::string>{"de-1", "fi-1"})) << r.out;

  // Measured while off, with the real dialer: one entrance completes its TLS handshake, the
  // other never answers.
  r = tool(L"ping");
  EXPECT_EQ(r.code, 0u) << r.out;
  ASSERT_NE(entrance(r.view, "de-1"), nullptr) << r.out;
  EXPECT_GT(entrance(r.view, "de-1")->value("ms", 0), 0) << r.out;
  EXPECT_EQ(entrance(r.view, "fi-1")->value("silent", false), true) << r.out;

  // Connecting: the service is handed the fetched configuration, byte for byte.
  r = tool(L"connect --wait 20");
  EXPECT_EQ(r.code, 0u) << r.out;
  EXPECT_EQ(r.view["phase"], "on") << r.out;
  auto starts = [] { return service->RequestsOf("start"); };
  ASSERT_EQ(starts().size(), 1u);
  EXPECT_EQ(starts()[0]["config"], "sha256:" + Sha256Hex(xray));
  EXPECT_EQ(starts()[0].value("keepOn", false), true);

  r = tool(L"status");
  EXPECT_EQ(r.code, 0u) << r.out;
  EXPECT_EQ(r.view["phase"], "on") << r.out;
  EXPECT_EQ(r.view["orb"], "on") << r.out;
  EXPECT_EQ(r.view["via"], "de") << r.out;
  EXPECT_EQ(ids(r.view), (std::vector<std::string>{"de-1", "fi-1"})) << r.out;

  // Pinning while on restarts the connection with the pin.
  r = tool(L"pin fi-1");
  EXPECT_EQ(r.code, 0u) << r.out;
  EXPECT_EQ(r.view["pinned"], "fi-1") << r.out;
  ASSERT_EQ(starts().size(), 2u);
  EXPECT_EQ(starts()[1]["pinned"], "fi-1");
  EXPECT_EQ(starts()[1]["config"], "sha256:" + Sha256Hex(xray));

  r = tool(L"disconnect");
  EXPECT_EQ(r.code, 0u) << r.out;
  EXPECT_EQ(r.view["phase"], "off") << r.out;

  r = tool(L"forget");
  EXPECT_EQ(r.code, 0u) << r.out;
  EXPECT_EQ(r.view["phase"], "noSetup") << r.out;
  EXPECT_TRUE(r.view["entrances"].is_null()) << r.out;
  EXPECT_FALSE(exists(secretFile()));
  EXPECT_FALSE(exists(file("config.json")));
  EXPECT_EQ(test::Slurp(file("profile.json")).find("de-1"), std::string::npos);
  const auto ops = service->Requests();
  EXPECT_NE(std::find(ops.begin(), ops.end(), R"({"op":"stop"})"), ops.end());
  EXPECT_NE(std::find(ops.begin(), ops.end(), R"({"op":"forget"})"), ops.end());
  r = tool(L"status");
  EXPECT_EQ(r.view["phase"], "noSetup") << r.out;

  // Without the service: the view says so, and so does the exit code.
  ASSERT_TRUE(service->Stop());
  r = tool(L"status");
  EXPECT_EQ(r.code, 1u) << r.out;
  EXPECT_EQ(r.view["phase"], "noService") << r.out;
}

// A running catalog game: the tool's status shows it as the booster's card, and the service is
// told its process name under the region the user chose for it.
TEST_F(ToolConnection, ARunningGameShowsInTheStatusAndItsRegionGoesWithStart) {
  const std::string xray = xrayWithGames();
  const std::string answer =
      R"({"ok":true,"state":"active","title":"Стенд","entrances":[)"
      R"({"id":"de-1","tag":"🇩🇪 Германия","node":"de","path":"https","up":true}],)"
      R"("games":[{"id":"e2e","name":"Игра стенда","process":["QuvE2eGame"]}],"xray":)" +
      xray + "}";
  ASSERT_TRUE(serve(answer));
  ASSERT_TRUE(startService(R"({"startDelayMs": 100, "via": "de", "ms": 42})")) << problem;
  test::ToolRun r = tool(L"add -", kLink);
  ASSERT_EQ(r.code, 0u) << r.out;
  ASSERT_TRUE(r.view.contains("games")) << r.out;
  EXPECT_FALSE(r.view["games"].contains("last")) << "nothing played yet: " << r.out;

  // The user chose Europe for the game (the booster's region dialog stores it so).
  SettingsRecord settings = DecodeSettings(test::Slurp(file("settings.json")));
  settings.GameRegions["e2e"] = "eu";
  writeFile(file("settings.json"), EncodeSettings(settings));

  const std::string exe = file("game\\QuvE2eGame.exe");
  std::filesystem::create_directories(PathFromUtf8(exe).parent_path());
  std::filesystem::copy_file(test::SiblingProgram(L"game_stub_bare.exe"), PathFromUtf8(exe));
  {
    test::Child game(win::Wide(exe), L"--wait");
    r = tool(L"connect --wait 20");
    EXPECT_EQ(r.code, 0u) << r.out;
    EXPECT_EQ(r.view["phase"], "on") << r.out;
    const std::vector<Json> starts = service->RequestsOf("start");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0]["regions"], Json::parse(R"({"eu":["QuvE2eGame"]})")) << starts[0].dump();

    r = tool(L"status");
    EXPECT_EQ(r.code, 0u) << r.out;
    const Json& last = r.view["games"]["last"];
    EXPECT_EQ(last["id"], "e2e") << r.out;
    EXPECT_EQ(last["name"], "Игра стенда") << r.out;
    EXPECT_EQ(last["playing"], true) << r.out;
    EXPECT_EQ(last["canPlay"], false) << "found by no launcher: " << r.out;
    EXPECT_EQ(DecodeSettings(test::Slurp(file("settings.json"))).LastGame, "e2e");
    game.Stop();
  }
  r = tool(L"status");
  const Json& last = r.view["games"]["last"];
  EXPECT_EQ(last["id"], "e2e") << r.out;
  EXPECT_EQ(last["playing"], false) << r.out;
  EXPECT_EQ(last["note"], "только что") << r.out;
  r = tool(L"disconnect");
  EXPECT_EQ(r.view["phase"], "off") << r.out;
}

// quv-tool booster over our setup, whose profile lists two games, and a Steam library that has
// one of them: the state message exactly as the booster window would send it.
TEST_F(ToolConnection, BoosterStateOfTheSetupsGamesAndASteamLibrary) {
  // The missing game first: the installed one goes before it in "all".
  const std::string answer =
      R"({"ok":true,"state":"active","title":"Стенд","entrances":[)"
      R"({"id":"de-1","tag":"🇩🇪 Германия","node":"de","path":"https","up":true}],"games":[)"
      R"({"id":"gone","name":"Игра не отсюда","process":["QuvGoneGame"],"steam":991},)"
      R"({"id":"owned","name":"Игра из Steam","process":["QuvOwnedGame"],"steam":4242}],"xray":)" +
      xrayWithGames() + "}";
  ASSERT_TRUE(serve(answer));
  ASSERT_TRUE(startService(R"({"startDelayMs": 100, "via": "de", "ms": 42})")) << problem;
  test::ToolRun r = tool(L"add -", kLink);
  ASSERT_EQ(r.code, 0u) << r.out;

  // Steam's own traces of an installed game: its manifest and pictures in the library cache.
  const test::TempDir steam;
  const auto put = [&](const std::string& path, std::string_view text) {
    std::filesystem::create_directories(PathFromUtf8(path).parent_path());
    ASSERT_TRUE(writeFile(path, text));
  };
  put(JoinPath(steam.File("steamapps"), "appmanifest_4242.acf"),
      "\"AppState\"\n{\n\t\"appid\"\t\t\"4242\"\n}\n");
  const std::string cache = JoinPath(steam.File("appcache"), "librarycache");
  put(JoinPath(JoinPath(cache, "4242"), "header.jpg"), "jpeg header");
  put(JoinPath(cache, "4242_library_hero.jpg"), "jpeg hero");
  const SteamPathFor steamPath(steam.Path());
  ASSERT_TRUE(steamPath.Set());

  r = tool(L"booster");
  EXPECT_EQ(r.code, 0u) << r.out;
  const std::string owned =
      R"({"id":"owned","name":"Игра из Steam","art":"quv-art:1","hero":"quv-art:2",)"
      R"("state":"installed","note":"нашлась в Steam","canPlay":true})";
  EXPECT_EQ(r.out,
            R"({"type":"state","state":{"conn":{"on":false,"word":"Выключено",)"
            R"("server":"Авто, самый быстрый"},)"
            R"("sub":"Игры идут по самому быстрому игровому серверу, всё остальное — как обычно",)"
            R"("hasRoute":true,"gamesOn":true,"hero":{"mode":"none","canPlay":false},)"
            R"("mine":[)" + owned + R"(],"all":[)" + owned +
            R"(,{"id":"gone","name":"Игра не отсюда","state":"missing",)"
            R"("note":"не найдена на компьютере","canPlay":false}],)"
            R"("note":"ускоряется 2 игры","regions":[{"id":"auto","name":"Авто"},)"
            R"({"id":"ru","name":"Россия · напрямую"}]}})"
            "\n");
}

}  // namespace
}  // namespace quv
