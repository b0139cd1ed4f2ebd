#include <chrono>
#include <memory>
#include <tuple>

#include "app/connection/self_update.hpp"

#include "app/core/core.hpp"
#include "app/navigation.hpp"
#include "base/log.hpp"
#include "base/ui_thread.hpp"

namespace quv {

using namespace std::chrono_literals;

namespace {

std::int64_t unixNow(TimeSource& time) {
  return std::chrono::floor<std::chrono::seconds>(time.Now()).time_since_epoch().count();
}

}  // namespace

bool SelfUpdate::triedLately(const std::string& version) {
  if (version.empty()) return false;
  const auto [tried, at] = a_.Core().settings->Read(
      [](const SettingsRecord& r) { return std::pair(r.UpdateTried, r.UpdateTriedAt); });
  // A time from the file is the file's: one outside the retry window either way (a far past, or
  // a future that would hold the version back for ever) is no late try. Compared without a
  // subtraction that could overflow.
  const std::int64_t now = unixNow(a_.Time());
  const std::int64_t window = std::chrono::seconds(kRetryVersionAfter).count();
  return tried == version && at > now - window && at < now + window;
}

void SelfUpdate::saveResume(bool tell) {
  updating_ = true;
  tried_ = a_.Time().Steady();
  ResumeState resume;
  resume.Version = hooks_.Last().Update;
  resume.Tell = tell;
  resume.At = unixNow(a_.Time());
  if (const std::optional<std::string> page = hooks_.CinemaPage()) {
    resume.Cinema = true;
    resume.Tell = true;
    resume.Page = *page;
  }
  a_.Core().settings->Update([&resume](SettingsRecord& r) {
    r.UpdateTried = resume.Version;
    r.UpdateTriedAt = resume.At;
    r.Resume = std::move(resume);
  });
}

std::expected<void, std::string> SelfUpdate::Install(const Context& ctx, const Request* start,
                                                    bool tell) {
  // The record is on disk before the installer can end this process.
  struct Before {
    std::string tried;
    std::int64_t triedAt = 0;
  };
  const auto before = std::make_shared<Before>();
  const Signal saved;
  a_.Post([this, saved, tell, before] {
    std::tie(before->tried, before->triedAt) = a_.Core().settings->Read(
        [](const SettingsRecord& r) { return std::pair(r.UpdateTried, r.UpdateTriedAt); });
    saveResume(tell);
    saved.Fire();
  });
  if (!saved.Wait(ctx)) {
    // "update" is never sent: what the save wrote, or writes when its turn comes (posts run in
    // order), is taken back, so that nothing waits for an update that is not coming and the
    // version is not held back as tried.
    a_.Post([this, before] {
      updating_ = false;
      a_.Core().settings->Update([&](SettingsRecord& r) {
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
  const auto reply = hooks_.Call(ctx, request);
  if (!reply || !reply->OK) {
    const std::string error = !reply ? reply.error() : reply->Error;
    Logf("обновление не поставилось: {}", error);
    a_.Post([this] {
      updating_ = false;
      a_.Core().settings->Update([](SettingsRecord& r) { r.Resume.reset(); });
    });
    return std::unexpected(error);
  }
  LogText("обновление: служба запустила установщик — Quv закрывается и откроется новым");
  a_.Post(hooks_.Quit);
  return {};
}

std::expected<void, std::string> SelfUpdate::First(const Context& ctx, const Request& start) {
  // A connect still under way while the program ends: the core is going.
  if (a_.Life().Done()) return std::unexpected("Quv закрывается");
  const View v = a_.Core().model.Snapshot();
  if (triedLately(v.Update)) return std::unexpected("эта версия недавно не поставилась");
  if (hooks_.Playing()) return std::unexpected("идёт игра");
  return Install(ctx, &start, true);
}

void SelfUpdate::Maybe() {
  QUV_ON_UI_THREAD();
  const Clock::time_point now = a_.Time().Steady();
  const std::string& version = hooks_.Last().Update;
  if (version.empty() || updating_ ||
      (tried_ != Clock::time_point{} && now - tried_ < kRetryAnyAfter))
    return;
  if (triedLately(version)) return;
  const View& last = hooks_.Last();
  if (last.Phase == kStarting || last.Phase == kNoService || hooks_.Playing()) return;
  if (hooks_.InUse()) return;
  if (!hooks_.FreshTrayStart() && last.Phase == kOn && a_.Desktop().IdleTime() < kIdleBeforeUpdate)
    return;
  Logf("обновление {}: Quv никто не смотрит — ставлю", version);
  a_.Go([this] { (void)Install(a_.Life().WithTimeout(kIdleUpdateDeadline), nullptr, false); });
}

void SelfUpdate::Check() {
  a_.Go([this] {
    auto reply = hooks_.Call(a_.Life().WithTimeout(kCheckUpdateDeadline), Request{.Op = "checkUpdate"});
    a_.Post([this, reply = std::move(reply)] { showCheck(reply); });
  });
}

void SelfUpdate::InstallNow() {
  a_.Go([this] { (void)Install(a_.Life(), nullptr, true); });
}

void SelfUpdate::showCheck(const std::expected<Response, std::string>& reply) {
  const std::string caption = "Quv " + a_.Version();
  const std::uint32_t flags =
      platform::mb::kIconInformation | platform::mb::kTopmost | platform::mb::kSetForeground;
  platform::Desktop& d = a_.Desktop();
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
    if (yes) a_.Go([this] { (void)Install(a_.Life(), nullptr, true); });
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
    d.MessageBox(0, "У тебя последняя версия — Quv " + a_.Version() + ".", caption, flags);
  }
}

void SelfUpdate::After() {
  a_.Core().profile->MarkStale();
  std::optional<ResumeState> resume;
  a_.Core().settings->Update([&resume](SettingsRecord& r) {
    resume = std::move(r.Resume);
    r.Resume.reset();
  });
  // Fresh: written within the last kResumeFresh; a time from the future or the far past is not.
  const std::int64_t now = unixNow(a_.Time());
  if (!resume || resume->At > now ||
      resume->At < now - std::chrono::seconds(kResumeFresh).count()) {
    Logf("Quv {} открыт службой после обновления", a_.Version());
    return;
  }
  if (!resume->Version.empty() && resume->Version != a_.Version()) {
    Logf("обновление до {} не встало: Quv всё ещё {}", resume->Version, a_.Version());
  } else {
    Logf("Quv обновился до {}", a_.Version());
  }
  if (resume->Tell) a_.Balloon("Quv обновился", "Теперь версия " + a_.Version() + ". Всё осталось как было.");
  // The record is a file of the data folder: only a page of the site is reopened, as the cinema
  // reads its own last page.
  if (resume->Cinema) a_.ShowCinema(rememberable(resume->Page));
}

}  // namespace quv
