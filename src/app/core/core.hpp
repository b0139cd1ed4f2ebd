// The program's core objects, built in one place and in one order for every program that needs
// them (quv.exe and quv-tool's connection commands), so that both send the service the same
// requests and game lists. Destroyed in the reverse order: the model first, while everything its
// background tasks and hooks reach still exists.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/booster/booster.hpp"
#include "app/connection/model.hpp"
#include "app/profiles/profile_store.hpp"
#include "app/settings.hpp"
#include "base/identity.hpp"
#include "base/time_source.hpp"
#include "ipc/protocol.hpp"
#include "net/http.hpp"
#include "platform/secrets.hpp"
#include "platform/system.hpp"
#include "setup/client.hpp"
#include "setup/probe.hpp"
#include "setup/roads.hpp"

namespace quv {

// What the core is built from.
struct CoreParts {
  platform::System* System = nullptr;
  std::string Dir;  // the data folder, already made
  std::string Version, Build;
  // The program makes an install id when there is none. Set, the id is only read, and this text
  // stands for a missing one (a support tool must not give the installation an identity).
  std::optional<std::string> MissingInstallID;
  // The secret store over the data folder.
  std::function<std::unique_ptr<platform::Secrets>(const std::string& dir)> Secrets{};
  Service Call{};                    // the connection service
  quv::Dialer* Dialer = nullptr;     // entrance probes; null: every probe fails
  std::shared_ptr<BoosterHost> Games;  // null: no detection, no launching
  TimeSource* Time = &RealTime();
  // What the API client and the booster's pictures travel over (below the roads); null: the
  // platform's own.
  std::shared_ptr<http::Transport> HTTP{};
  // Any thread, never under a lock of the core: the model, the profile or the booster changed.
  std::function<void()> OnChange{};
  // The model forgot a setup of ours (the cinema signs out).
  std::function<void()> OnForgotOurs{};
};

// Region choices are stored for at most this many games; a stored game can always change its.
inline constexpr std::size_t kMaxGameRegions = 300;

// The settings update of a region choice: a new game only while fewer than 300 are stored.
void StoreRegion(SettingsRecord& record, const std::string& id, const std::string& region);

// Built once; the members are never replaced. Their own locks make them shareable between the
// UI thread and background tasks (lock order: the model's before the profile's and the
// booster's).
class Core {
 public:
  explicit Core(CoreParts parts);
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  const std::string dir;
  const std::unique_ptr<quv::Settings> settings;
  const quv::Identity identity;
  quv::Roads roads;
  const quv::Client client;
  const std::unique_ptr<platform::Secrets> secrets;
  const std::unique_ptr<quv::Profile> profile;
  quv::Booster games;
  // Last: destroyed first. Its destructor waits for its own tasks, whose hooks reach the rest.
  quv::Model model;
};

}  // namespace quv
