// The profile store: the user's setup across runs. The subscription link (or the pasted keys'
// text) is a protected secret; the last server profile, the moment it was applied and the pinned
// entrance live in "profile.json"; the proxy-core configuration in "config.json", which the
// connection service reads.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/time_source.hpp"
#include "platform/secrets.hpp"
#include "setup/client.hpp"
#include "setup/failure.hpp"
#include "setup/profile.hpp"

namespace quv {

inline constexpr const char* kLinkSecret = "subscription-link";
inline const Failure kNotSaved{FailureKind::NotSaved, "Не получилось сохранить настройку."};

// The whole content of "profile.json".
struct SavedProfile {
  std::optional<ServerProfile> Profile;  // stored form, never with the configuration
  std::int64_t RefreshedAt = 0;          // Unix seconds; 0 = none
  std::string Pinned;
};
std::string EncodeSavedProfile(const SavedProfile& saved);
// Nothing when the text is not a saved profile record (not JSON, wrong types).
std::optional<SavedProfile> DecodeSavedProfile(std::string_view text);

class Profile {
 public:
  // Reads "profile.json" of dir; any failure leaves an empty store. client may be null for a
  // store that never fetches (Add of a link and Refresh then fail with kNoConnection).
  Profile(std::string dir, platform::Secrets& secrets, const Client* client,
          TimeSource& time = RealTime());
  Profile(const Profile&) = delete;
  Profile& operator=(const Profile&) = delete;

  // Called after every change the user can see, never with the store's lock held. Set it before
  // the store is shared between threads.
  std::function<void()> OnChange;

  // Readers.
  std::optional<ServerProfile> Server() const;  // without the configuration
  std::string Config() const;                   // "config.json" as last read or written; empty when none
  std::string CabinetURL() const;
  bool Refreshing() const;
  std::string Pinned() const;
  bool HasLink() const;
  bool IsKeys() const;
  bool IsCurrent(std::string_view text) const;
  bool IsStale() const;

  // Changers. Add and Refresh block (fetch over the network); the rest return at once.
  // A failed Add (kNotSaved when the secret or "config.json" could not be written) leaves the
  // setup that was there before.
  std::expected<void, Failure> Add(const Context& ctx, std::string_view text);
  // Error text, empty when none. A configuration that could not be written is kNotSaved's text,
  // and the store stays stale, so the refresh is tried again.
  std::string Refresh(const Context& ctx);
  // Nothing changes when the link cannot be stored.
  void Remember(std::string_view text);
  void SetPinned(std::string_view id);
  void MarkStale();
  void Forget();

  const std::string& Dir() const { return dir_; }
  platform::Secrets& Secrets() const { return secrets_; }

 private:
  // Replaces the configuration, then the profile stamped now (newSetup also clears the pin). When
  // "config.json" cannot be written nothing changes. setupMu_ held.
  std::expected<void, std::string> applyLocked(const ServerProfile& profile, bool newSetup);
  // "config.json" and its copy become text (removed when empty); both stay on failure. setupMu_
  // held.
  std::expected<void, std::string> replaceConfigLocked(const std::string& text);
  std::expected<void, std::string> saveLocked();  // "profile.json"; mu_ held
  void forgetConfigLocked();                      // setupMu_ held
  void changed();
  std::string configPath() const;
  std::string metaPath() const;
  std::optional<std::string> storedLink() const;

  const std::string dir_;
  platform::Secrets& secrets_;
  const Client* client_;
  TimeSource& time_;

  // Serialises every change of the setup: the secret, "config.json" with its copy below, and the
  // profile (taken before mu_). The store is the file's only writer, so readers take the copy: on
  // Windows a reader holding the file open would make the replacing rename fail.
  mutable std::mutex setupMu_;
  std::string config_;
  // Counts Add, Remember and Forget: a refresh whose fetch began before one of them applies
  // nothing, however late it looks.
  std::uint64_t generation_ = 0;

  mutable std::mutex mu_;
  std::optional<ServerProfile> profile_;
  std::optional<WallClock::time_point> refreshedAt_;
  bool refreshing_ = false;
  std::string pinned_;
};

std::unique_ptr<Profile> NewProfile(std::string dir, platform::Secrets& secrets,
                                    const Client* client, TimeSource& time = RealTime());

}  // namespace quv
