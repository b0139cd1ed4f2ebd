// Self-update: the connection service downloads and installs new versions; the program decides
// when the hand-over may happen and, started again with "--updated", puts things back as they
// were.
#include <chrono>
#include <memory>
#include <tuple>

#include "app/shell/app.hpp"
#include "app/views/navigation.hpp"
#include "base/log.hpp"

namespace quv {

using namespace std::chrono_literals;

namespace {

std::int64_t unixNow(TimeSource& time) {
  return std::chrono::floor<std::chrono::seconds>(time.Now()).time_since_epoch().count();
}

}  // namespace

bool App::triedLately(const std::string& version) {
  if (version.empty()) return false;
  const auto [tried, at] = core_->settings->Read(
      [](const SettingsRecord& r) { return std::pair(r.UpdateTried, r.UpdateTriedAt); });
  // A time from the file is the file's: one outside the retry window either way (a far past, or
  // a future that would hold the version back for ever) is no late try. Compared without a
  // subtraction that could overflow.
  const std::int64_t now = unixNow(Time());
  const std::int64_t window = std::chrono::seconds(kRetryVersionAfter).count();
  return tried == version && at > now - window && at < now + window;
}

// Runs on the UI thread, since it reads last_ and the cinema window. It marks the attempt in
// memory and in the settings, and stores what the next start needs to restore.
void App::saveResume(bool tell) {
  updating_ = true;
  updateTried_ = Time().Steady();
  ResumeState resume;
  resume.Version = last_.Update;
  resume.Tell = tell;
  resume.At = unixNow(Time());
  if (cinema_ && cinema_->Exists()) {
    resume.Cinema = true;
    // An open cinema window vanishes before the user's eyes, so the balloon is shown afterwards
    // even for an update that was meant to be quiet.
    resume.Tell = true;
    resume.Page = cinema_->ResumePage();
  }
  core_->settings->Update([&resume](SettingsRecord& r) {
    // The version and time are copied out before resume is moved; the move must stay last.
    r.UpdateTried = resume.Version;
    r.UpdateTriedAt = resume.At;
    r.Resume = std::move(resume);
  });
}

std::expected<void, std::string> App::installUpdate(const Context& ctx, const Request* start,
                                                    bool tell) {
  // The record is on disk before the installer can end this process.
  struct Before {
    std::string tried;
    std::int64_t triedAt = 0;
  };
  const auto before = std::make_shared<Before>();
  const Signal saved;
  Post([this, saved, tell, before] {
    std::tie(before->tried, before->triedAt) = core_->settings->Read(
        [](const SettingsRecord& r) { return std::pair(r.UpdateTried, r.UpdateTriedAt); });
    saveResume(tell);
    saved.Fire();
  });
  if (!saved.Wait(ctx)) {
    // "update" is never sent: what the save wrote, or writes when its turn comes (posts run in
    // order), is taken back, so that nothing waits for an update that is not coming and the
    // version is not held back as tried.
    Post([this, before] {
      updating_ = false;
      core_->settings->Update([&](SettingsRecord& r) {
        r.Resume.reset();
        r.UpdateTried = before->tried;
        r.UpdateTriedAt = before->triedAt;
      });
    });
    return std::unexpected("обновление не передано: время вышло");
  }
  Request request{.Op = "update"};
  if (start) {
    request.Config = start->Config;
    request.Pinned = start->Pinned;
    request.KeepOn = start->KeepOn;
  }
  const auto reply = p_.Call(ctx, request);
  if (!reply || !reply->OK) {
    const std::string error = !reply ? reply.error() : reply->Error;
    Logf("обновление не поставилось: {}", error);
    Post([this] {
      updating_ = false;
      core_->settings->Update([](SettingsRecord& r) { r.Resume.reset(); });
    });
    return std::unexpected(error);
  }
  LogText("обновление: служба запустила установщик — Quv закрывается и откроется новым");
  Post([this] { Quit(); });
  return {};
}

// Tries the update ahead of a connect. Each refusal comes back as an error before anything is
// recorded or sent.
std::expected<void, std::string> App::updateFirst(const Context& ctx, const Request& start) {
  // A connect still under way while the program ends: the core is going.
  if (life_.Done()) return std::unexpected("Quv закрывается");
  const View v = core_->model.Snapshot();
  if (triedLately(v.Update)) return std::unexpected("эта версия недавно не поставилась");
  if (boosterShown_ || core_->games.Playing()) return std::unexpected("идёт игра");
  return installUpdate(ctx, &start, true);
}

void App::maybeUpdate() {
  const Clock::time_point now = Time().Steady();
  const std::string& version = last_.Update;
  // Two brakes apply: updateTried_ holds back any version for a while within this run, and
  // triedLately below holds back one version across restarts.
  if (version.empty() || updating_ ||
      (updateTried_ != Clock::time_point{} && now - updateTried_ < kRetryAnyAfter))
    return;
  if (triedLately(version)) return;
  if (last_.Phase == kStarting || last_.Phase == kNoService || boosterVisible()) return;
  if (core_->games.Playing()) return;
  if ((cinema_ && cinema_->Exists()) || panelShown()) return;
  // Soon after a launch into the tray, the idle time isn't asked for. Later, a working connection
  // is interrupted only once the user has been idle for kIdleBeforeUpdate; with the connection
  // off, idleness doesn't matter.
  const bool freshTrayStart = trayLaunch_ && now - started_ < kTrayStartGrace;
  if (!freshTrayStart && last_.Phase == kOn && Desktop().IdleTime() < kIdleBeforeUpdate) return;
  Logf("обновление {}: Quv никто не смотрит — ставлю", version);
  Go([this] { (void)installUpdate(life_.WithTimeout(kIdleUpdateDeadline), nullptr, false); });
}

void App::checkUpdates() {
  // The call to the service blocks, so it runs in the background, and the answer returns to the UI
  // thread for its message box.
  Go([this] {
    auto reply = p_.Call(life_.WithTimeout(kCheckUpdateDeadline), Request{.Op = "checkUpdate"});
    Post([this, reply = std::move(reply)] { showCheck(reply); });
  });
}

void App::showCheck(const std::expected<Response, std::string>& reply) {
  const std::string caption = "Quv " + version_;
  const std::uint32_t flags =
      platform::mb::kIconInformation | platform::mb::kTopmost | platform::mb::kSetForeground;
  platform::Desktop& d = Desktop();
  if (!reply) {
    d.MessageBox(0,
                 "Служба подключения Quv не отвечает, поэтому обновление не проверилось. "
                 "Перезагрузи компьютер и попробуй ещё раз.",
                 caption, flags);
    return;
  }
  const std::string update = reply->Status ? reply->Status->Update : std::string();
  if (!update.empty()) {
    const bool yes = d.MessageBox(0,
                                  "Вышел Quv " + update +
                                      ". Quv закроется и сразу откроется новым — всё останется "
                                      "как было.\n\nОбновить сейчас?",
                                  caption, flags | platform::mb::kYesNo) == platform::mb::kYes;
    if (yes) Go([this] { (void)installUpdate(life_, nullptr, true); });
    return;
  }
  if (reply->Error == kUpdateDownloading) {
    d.MessageBox(0,
                 "Нашлась новая версия, скачиваю её. Поставлю сам, когда Quv не будет нужен, или "
                 "нажми «Проверить обновления» ещё раз через минуту.",
                 caption, flags);
  } else if (!reply->Error.empty()) {
    d.MessageBox(0, "Не получилось проверить: сайт Quv не ответил (" + reply->Error +
                        "). Попробую сам позже.",
                 caption, flags);
  } else {
    d.MessageBox(0, "У тебя последняя версия — Quv " + version_ + ".", caption, flags);
  }
}

void App::afterUpdate() {
  core_->profile->MarkStale();
  std::optional<ResumeState> resume;
  core_->settings->Update([&resume](SettingsRecord& r) {
    resume = std::move(r.Resume);
    r.Resume.reset();
  });
  // Fresh: written within the last kResumeFresh; a time from the future or the far past is not.
  const std::int64_t now = unixNow(Time());
  if (!resume || resume->At > now ||
      resume->At < now - std::chrono::seconds(kResumeFresh).count()) {
    Logf("Quv {} открыт службой после обновления", version_);
    return;
  }
  if (!resume->Version.empty() && resume->Version != version_) {
    Logf("обновление до {} не встало: Quv всё ещё {}", resume->Version, version_);
  } else {
    Logf("Quv обновился до {}", version_);
  }
  if (resume->Tell) Balloon("Quv обновился", "Теперь версия " + version_ + ". Всё осталось как было.");
  // The record is a file of the data folder: only a page of the site is reopened, as the cinema
  // reads its own last page.
  if (resume->Cinema) ShowCinema(rememberable(resume->Page));
}

}  // namespace quv
