// Self-update: the connection service downloads and installs new versions; this decides when the
// hand-over may happen (by itself when nobody needs the program, when the user connects, or at
// the user's word), answers the tray's check, and, on the first start after an installation
// ("--updated"), puts things back as they were. UI thread unless a method says otherwise.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "app/connection/view.hpp"
#include "app/shell/shell.hpp"
#include "base/time.hpp"
#include "ipc/protocol.hpp"

namespace quv {

// A failed version waits a day before the program tries it again by itself, any hand-over an
// hour; the idle install needs ten minutes without input on a working connection (or a start to
// the tray less than five minutes ago).
inline constexpr std::chrono::hours kRetryVersionAfter{24};
inline constexpr std::chrono::hours kRetryAnyAfter{1};
inline constexpr std::chrono::seconds kIdleBeforeUpdate{600};
inline constexpr std::chrono::seconds kTrayStartGrace{300};
inline constexpr Clock::duration kIdleUpdateDeadline = std::chrono::seconds(30);
inline constexpr Clock::duration kCheckUpdateDeadline = std::chrono::seconds(28);
// A resume record older than this belongs to another occasion.
inline constexpr std::chrono::hours kResumeFresh{1};

// What the updater asks of the program around it.
struct SelfUpdateHooks {
  // The connection service's call (background tasks).
  std::function<std::expected<Response, std::string>(const Context&, const Request&)> Call;
  // The view last pushed to the surfaces.
  std::function<const View&()> Last;
  // A game is being played: the booster is shown or a game runs (any thread).
  std::function<bool()> Playing;
  // Someone uses a window of the program: the booster is visible, the cinema open or the panel
  // shown (UI thread).
  std::function<bool()> InUse;
  // The cinema's page to reopen after the update while the cinema is open; nothing when closed.
  std::function<std::optional<std::string>()> CinemaPage;
  // The program was started to the tray less than kTrayStartGrace ago.
  std::function<bool()> FreshTrayStart;
  // The program ends (the installer replaces it).
  std::function<void()> Quit;
};

class SelfUpdate {
 public:
  SelfUpdate(Shell& shell, SelfUpdateHooks hooks) : a_(shell), hooks_(std::move(hooks)) {}

  // Every 30 s: installs a waiting update by itself when nobody needs the program.
  void Maybe();
  // The tray's "Проверить обновления": asks the service, answers with a box.
  void Check();
  // The tray's "Обновить": hands the waiting update over now.
  void InstallNow();
  // Background tasks only (blocks): the resume record saved on the UI thread, then "update" sent
  // with the starting connection's configuration when there is one; the program quits once the
  // service has started the installer.
  std::expected<void, std::string> Install(const Context& ctx, const Request* start, bool tell);
  // The model's hook when the user connects while an update waits (connect task).
  std::expected<void, std::string> First(const Context& ctx, const Request& start);
  // The first start after an installation ("--updated").
  void After();
  // A hand-over is under way (the tray menu offers none meanwhile).
  bool Updating() const { return updating_; }

 private:
  // The program handed this version over less than a day ago (and it did not install).
  bool triedLately(const std::string& version);
  void saveResume(bool tell);
  void showCheck(const std::expected<Response, std::string>& reply);

  Shell& a_;
  const SelfUpdateHooks hooks_;
  bool updating_ = false;
  Clock::time_point tried_{};  // the last hand-over; none yet: the epoch
};

}  // namespace quv
