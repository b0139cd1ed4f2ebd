// The game booster's model: the catalog it works on, the catalog pictures cached in the art
// folder and handed to pages as opaque keys, and the game regions (which region each game uses,
// the process lists per region, the legs of a route). One object from start-up to exit, shared by
// the UI thread and background tasks.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/connection/model.hpp"
#include "base/context.hpp"
#include "base/json.hpp"
#include "base/time.hpp"
#include "base/time_source.hpp"
#include "games/detect.hpp"
#include "games/host.hpp"
#include "net/http.hpp"
#include "setup/game_info.hpp"
#include "setup/profile.hpp"

namespace quv {

struct BoosterView;

// The two legs of a game's route as shown to the user.
struct Legs {
  std::string Node{};     // label of the entrance (first leg)
  int NodeMs = 0;         // that entrance's measured delay
  std::string Region{};   // name of the game region served from the entrance's node
  std::int64_t RegionMs = 0;  // round trip from that node to the region
  bool Direct = false;    // the game goes past the service
  bool operator==(const Legs&) const = default;
};
// Members left out when empty, zero or false.
OrderedJson LegsJson(const Legs& legs);

struct RegionLabel {
  const char* Key;
  const char* Name;
};
// The known regions, exactly these four.
inline constexpr std::array<RegionLabel, 4> kRegions{{{"auto", "Авто"},
                                                      {"eu", "Европа"},
                                                      {"asia", "Азия"},
                                                      {"ru", "Россия · напрямую"}}};
bool IsRegionKey(std::string_view key);
// The display name of a region; empty for an unknown key.
std::string RegionName(std::string_view key);

// The game card's note for a detection source; empty for an unknown one.
std::string SourceNote(std::string_view source);

inline constexpr std::size_t kArtDownloadLimit = 3145728;  // a picture must be shorter
inline constexpr std::uintmax_t kArtReadLimit = 6291456;   // a picture sent to a page
inline constexpr const char* kPageArtPrefix = "quv-art:";

// The name under which a catalog art reference is kept in the art folder: the reference without
// a leading "/s/games/", each "/" turned into "_". Empty (no art at all) for a reference that does
// not start with "/" or whose name is not one plain file name that stays inside the folder on
// every system we run on: the reference comes from a server.
std::string ArtKeyOf(std::string_view reference);

// The booster's timing rules.
inline constexpr auto kDetectionAge = std::chrono::seconds(300);
inline constexpr std::int64_t kLastPlayedRefresh = 300;  // seconds
inline constexpr auto kSparkPeriod = std::chrono::seconds(10);
inline constexpr std::size_t kSparkLength = 30;
inline constexpr auto kBoostWait = std::chrono::seconds(25);
inline constexpr auto kBoostFirstPause = std::chrono::milliseconds(150);
inline constexpr auto kBoostPollPause = std::chrono::milliseconds(250);
// A connection that came up this long after the game was first seen was a reconnect under it.
inline constexpr std::int64_t kReconnectMarginMs = 3000;

inline constexpr const char* kNoteReconnected = "связь переподключилась — перезапусти игру, если висит";
inline constexpr const char* kNoteBoosting = "ускоряется";
inline constexpr const char* kNoteGamesOff = "запущена · «Игры» выключены";
inline constexpr const char* kNoteNotBoosted = "запущена — включи связь, чтобы ускорить";
inline constexpr const char* kNoteLastGame = "последняя игра";

class Booster final : public BoosterPort {
 public:
  // Set once at creation, before the booster is shared; never changed afterwards.
  quv::Model* Model = nullptr;  // null: nothing that needs the connection model is done
  std::shared_ptr<BoosterHost> Host;  // null: detection and launching do nothing
  std::function<void(const std::string& id, std::int64_t unixSeconds)> SaveLast;
  std::function<void()> OnChange;
  std::string APIBase;  // origin of the host art is fetched from, no path
  std::shared_ptr<http::Transport> HTTP;  // null: the default transport; 20 s per picture
  TimeSource* Time = &RealTime();
  std::string ArtDir;
  std::function<std::vector<Info>()> Custom;  // the user's own games
  std::function<std::map<std::string, std::string>()> Regions;  // game id -> region key
  std::function<void(const std::string& id, const std::string& region)> SaveRegion;
  std::function<void()> ApplyRegions;

  Booster() = default;
  Booster(const Booster&) = delete;
  Booster& operator=(const Booster&) = delete;

  // Refreshes detection (when forced, when the catalog changed or every 300 s), notes the running
  // game and the last played one, and samples the delay of the entrance the game would use.
  // Blocks on the file system and the model: background tasks only.
  void Tick(bool force);
  // Starts an installed game as it is; true when it was started.
  bool Play(std::string_view id);
  // Makes sure the connection and game routing are on (waiting up to 25 s for the connection),
  // then starts the game. Blocks: background tasks only; the context cuts the wait short.
  bool Boost(const Context& ctx, std::string_view id);
  // A catalog game runs now.
  bool Playing() const;
  // The delay samples of the entrance the game uses, oldest first.
  std::vector<int> Spark() const;

  // What the status view asks (see BoosterPort); LastGame takes the booster's lock.
  std::string HeroID() override;
  std::optional<quv::LastGame> LastGame(const std::vector<Info>& catalog, const std::string& via,
                                        bool boosted, const quv::View& view) override;

  // The booster page's record (booster_view.hpp): the model's status and the booster's state.
  // UI thread; takes the model's lock, then the booster's.
  BoosterView View();

  // The last played game as stored in the settings (start-up).
  void SetLast(std::string_view id, std::int64_t unixSeconds);

  // The server profile's games, then (unless the setup is a foreign one) the user's own.
  std::vector<Info> catalog() const;
  // Detection results are tied to it.
  static std::string catalogKey(const std::vector<Info>& catalog);

  // The cached picture of a reference, when it is in the folder and not empty; else empty. The
  // answer is remembered until the next LoadArt.
  std::string artCached(std::string_view reference) const;
  // Fetches the catalog's missing pictures and removes what the catalog no longer names. Blocks;
  // stops fetching when the context ends. Failures are silent and retried on the next call.
  void LoadArt(const Context& ctx);

  // "data:<type>;base64,..." of the picture behind a page art key; empty for an unknown key or a
  // missing, empty or too large file.
  std::string ArtData(std::string_view key) const;
  // The page art keys in a record's JSON form, in order, repeats included.
  static std::vector<std::string> ArtKeys(const OrderedJson& record);

  // The region a game uses: an available stored choice, else its own available region, else
  // "auto".
  std::string RegionFor(std::string_view id, const std::vector<Info>& catalog,
                        const std::set<std::string>& available) const override;
  // The catalog's process names per explicitly chosen region; nothing when no choice is stored.
  std::optional<std::map<std::string, std::vector<std::string>>> RegionProcs() const;
  // Stores a choice; while a game runs it is applied only when the game ends. False when refused.
  bool SetRegion(std::string_view id, std::string_view region);

  // The legs of a route through the entrance used for the region (via: region -> entrance id).
  static std::optional<Legs> legsOf(const std::map<std::string, std::string>& via,
                                    const std::optional<ServerProfile>& profile,
                                    std::string_view region, const quv::View& view);

 private:
  friend struct BoosterTestAccess;

  WallClock::time_point now() const;
  // Until the connection is on, failed, without service or setup, or 25 s have passed.
  void waitOn(const Context& ctx);
  void changed() const;
  std::optional<std::map<std::string, std::string>> choices() const;
  std::string storedChoice(std::string_view id) const;
  // artCached without the memory: the folder as it is now.
  std::string artOnDisk(std::string_view reference) const;
  // The page key of a local picture; the same path always gets the same key.
  std::string artForLocked(const std::string& path);
  // Fetches one picture into the folder; true once it is there under its key.
  bool fetchArt(const Context& ctx, http::Transport& transport,
                const std::string& reference, const std::string& key) const;

  mutable std::mutex mu_;
  std::string lastID_;
  std::int64_t lastAt_ = 0;  // Unix seconds
  std::vector<games::Found> found_;
  WallClock::time_point foundAt_{};
  std::string foundKey_;
  std::string playing_;  // empty: no catalog game runs
  std::optional<WallClock::time_point> runAt_;
  std::vector<int> spark_;  // ping history in ms
  WallClock::time_point sparkAt_{};
  std::string sparkVia_;
  bool regionPending_ = false;
  std::atomic<bool> ticking_{false};  // an unforced tick is skipped while another runs
  std::map<std::string, std::string> artKey_;   // local path -> page art key
  std::map<std::string, std::string> artPath_;  // page art key -> local path
  // artCached's answers (reference -> path or empty); its own lock, taken last.
  mutable std::mutex artSeenMu_;
  mutable std::map<std::string, std::string, std::less<>> artSeen_;
};

}  // namespace quv
