#include "app/profiles/profile_store.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <system_error>

#include "base/files.hpp"
#include "base/json.hpp"
#include "setup/link.hpp"
#include "setup/source.hpp"

namespace quv {

namespace {

// The stored profile is written from an answer of at most 4 MiB (the client's limit) or from
// pasted keys; even indented it stays well under this. A larger file is no profile of ours, and
// it is not read whole into a tree on the UI thread at start.
constexpr std::uintmax_t kSavedProfileLimit = 8u << 20;

void removeFile(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(PathFromUtf8(path), ec);
}

}  // namespace

std::string EncodeSavedProfile(const SavedProfile& saved) {
  OrderedJson j = OrderedJson::object();
  if (saved.Profile) j["profile"] = ProfileJson(*saved.Profile);
  if (saved.RefreshedAt != 0) j["refreshedAt"] = saved.RefreshedAt;
  if (!saved.Pinned.empty()) j["pinned"] = saved.Pinned;
  return WireEncode(j, {.indent = 2});
}

std::optional<SavedProfile> DecodeSavedProfile(std::string_view text) {
  // One pass with the pull reader: a file up to its limit costs its size in time and what it
  // keeps in memory, never a tree of it. A member given twice counts as its last value.
  JsonReader r(text);
  SavedProfile saved;
  bool badProfile = false, badAt = false, badPinned = false;
  const bool object = r.Object([&](std::string_view key) {
    const bool null = r.Peek() == JsonReader::Type::Null;
    if (key == "profile") {
      saved.Profile.reset();
      badProfile = false;
      if (null) return r.Skip();
      saved.Profile = ReadStoredProfile(r);
      if (!saved.Profile) badProfile = true;
      else saved.Profile->XrayConfig.clear();
    } else if (key == "refreshedAt") {
      saved.RefreshedAt = 0;
      badAt = false;
      if (null) return r.Skip();
      const std::optional<std::int64_t> at = r.Int();
      if (at) saved.RefreshedAt = *at;
      else badAt = true;
    } else if (key == "pinned") {
      saved.Pinned.clear();
      badPinned = false;
      if (null) return r.Skip();
      std::optional<std::string> pinned = r.String();
      if (pinned) saved.Pinned = std::move(*pinned);
      else badPinned = true;
    } else {
      r.Skip();
    }
  });
  if (!object || !r.Finish() || badProfile || badAt || badPinned) return std::nullopt;
  return saved;
}

Profile::Profile(std::string dir, platform::Secrets& secrets, const Client* client,
                 TimeSource& time)
    : dir_(std::move(dir)), secrets_(secrets), client_(client), time_(time) {
  config_ = ReadFile(configPath()).value_or("");
  const std::optional<std::string> text = ReadFile(metaPath(), kSavedProfileLimit);
  if (!text) return;
  std::optional<SavedProfile> saved = DecodeSavedProfile(*text);
  if (!saved) return;
  profile_ = std::move(saved->Profile);
  pinned_ = std::move(saved->Pinned);
  if (saved->RefreshedAt > 0) {
    refreshedAt_ = WallClock::time_point(std::chrono::seconds(saved->RefreshedAt));
  }
}

std::unique_ptr<Profile> NewProfile(std::string dir, platform::Secrets& secrets,
                                    const Client* client, TimeSource& time) {
  return std::make_unique<Profile>(std::move(dir), secrets, client, time);
}

std::string Profile::configPath() const { return JoinPath(dir_, "config.json"); }
std::string Profile::metaPath() const { return JoinPath(dir_, "profile.json"); }

void Profile::changed() {
  if (OnChange) OnChange();
}

std::optional<std::string> Profile::storedLink() const { return secrets_.Read(kLinkSecret); }

std::expected<void, std::string> Profile::saveLocked() {
  SavedProfile saved{profile_, refreshedAt_ ? UnixSeconds(*refreshedAt_) : 0, pinned_};
  return writeFile(metaPath(), EncodeSavedProfile(saved));
}

std::expected<void, std::string> Profile::replaceConfigLocked(const std::string& text) {
  if (!text.empty()) {
    if (auto written = writeFile(configPath(), text); !written) return written;
  } else if (std::error_code ec; !std::filesystem::remove(PathFromUtf8(configPath()), ec) && ec) {
    return std::unexpected("не удалился " + configPath());
  }
  config_ = text;
  return {};
}

std::expected<void, std::string> Profile::applyLocked(const ServerProfile& profile,
                                                      bool newSetup) {
  // Only a configuration in place is stamped fresh: otherwise the old one would run on for the
  // whole refresh period.
  if (auto replaced = replaceConfigLocked(profile.XrayConfig); !replaced) return replaced;
  std::lock_guard lock(mu_);
  profile_ = profile;
  profile_->XrayConfig.clear();
  if (newSetup) pinned_.clear();
  refreshedAt_ = time_.Now();
  // The configuration is in place and this run goes on from memory; a "profile.json" left older
  // is read at the next start, which then refreshes sooner.
  (void)saveLocked();
  return {};
}

void Profile::forgetConfigLocked() {
  // Best effort, as the user asked for the setup to go: what cannot be removed now is read back
  // at the next start.
  removeFile(configPath());
  config_.clear();
  std::lock_guard lock(mu_);
  profile_.reset();
  refreshedAt_.reset();
  pinned_.clear();
  (void)saveLocked();
}

std::optional<ServerProfile> Profile::Server() const {
  std::lock_guard lock(mu_);
  return profile_;
}

std::string Profile::Config() const {
  std::lock_guard lock(setupMu_);
  return config_;
}

std::string Profile::CabinetURL() const {
  const std::optional<std::string> stored = storedLink();
  if (!stored) return {};
  const auto link = ParseLink(*stored);
  return link ? link->Cabinet() : std::string();
}

bool Profile::Refreshing() const {
  std::lock_guard lock(mu_);
  return refreshing_;
}

std::string Profile::Pinned() const {
  std::lock_guard lock(mu_);
  return pinned_;
}

bool Profile::HasLink() const { return storedLink().has_value(); }

bool Profile::IsKeys() const {
  std::lock_guard lock(mu_);
  return profile_ && profile_->Foreign && profile_->Foreign->Kind == "keys";
}

bool Profile::IsCurrent(std::string_view text) const {
  const std::optional<std::string> stored = storedLink();
  if (!stored) return false;
  const auto mine = ParseLink(*stored);
  const auto theirs = ParseLink(text);
  return mine && theirs && mine->URL == theirs->URL;
}

bool Profile::IsStale() const {
  if (!HasLink() || IsKeys()) return false;
  const WallClock::time_point now = time_.Now();
  std::lock_guard lock(mu_);
  if (!profile_ || !refreshedAt_) return true;
  // A moment in the future was stamped by a clock that was wrong then (or is wrong now): without
  // this the setup would not be refreshed until the clock caught up, possibly for years.
  if (*refreshedAt_ > now) return true;
  const std::int64_t hours = std::max<std::int64_t>(profile_->RefreshHours, 1);
  return now - *refreshedAt_ > std::chrono::hours(hours);
}

std::expected<void, Failure> Profile::Add(const Context& ctx, std::string_view text) {
  const auto source = ParseSource(text);
  if (!source) return std::unexpected(source.error());

  ServerProfile profile;
  std::string secret;
  if (source->Link) {
    if (client_ == nullptr) return std::unexpected(kNoConnection);
    auto fetched = client_->Fetch(ctx, source->Link->URL, source->Link->Parsed());
    if (!fetched) return std::unexpected(fetched.error());
    profile = std::move(*fetched);
    secret = source->Link->URL;
  } else {
    const ShareKeys& keys = *source->Keys;
    profile = ProfileFromKeys(keys.Keys, keys.Skipped, "keys", std::nullopt, kDefaultTitle);
    secret = keys.Text();
  }
  {
    std::lock_guard lock(setupMu_);
    const std::optional<std::string> previous = secrets_.Read(kLinkSecret);
    if (!secrets_.Write(kLinkSecret, secret)) return std::unexpected(kNotSaved);
    ++generation_;
    if (!applyLocked(profile, true)) {
      // The old configuration is still in place: its link goes back with it. Should that fail
      // too, the new link stays beside it and is fetched at the next refresh.
      if (previous) {
        (void)secrets_.Write(kLinkSecret, *previous);
      } else {
        secrets_.Remove(kLinkSecret);
      }
      return std::unexpected(kNotSaved);
    }
  }
  changed();
  return {};
}

std::string Profile::Refresh(const Context& ctx) {
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(setupMu_);
    generation = generation_;
  }
  const std::optional<std::string> stored = storedLink();
  if (!stored || IsKeys()) return {};
  const auto link = ParseLink(*stored);
  if (!link) return {};
  {
    std::lock_guard lock(mu_);
    if (refreshing_) return {};
    refreshing_ = true;
  }
  changed();
  std::expected<ServerProfile, Failure> fetched =
      client_ != nullptr ? client_->Fetch(ctx, link->URL, link->Parsed())
                         : std::unexpected(kNoConnection);
  {
    std::lock_guard lock(mu_);
    refreshing_ = false;
  }
  if (!fetched) {
    changed();
    return fetched.error().Text;
  }
  // Forgotten or replaced while the fetch ran, also by another program over the same folder: the
  // answer belongs to a setup that is gone.
  if (!IsCurrent(link->URL)) {
    changed();
    return {};
  }
  bool saved = true;  // an answer dropped here is no error
  {
    std::lock_guard lock(setupMu_);
    // A Forget or a new setup of this process wins, also one that came after the check above.
    if (generation_ == generation) saved = applyLocked(*fetched, false).has_value();
  }
  changed();
  return saved ? std::string() : kNotSaved.Text;
}

void Profile::Remember(std::string_view text) {
  const auto link = ParseLink(text);
  if (!link || !link->IsOurs() || IsCurrent(text)) return;
  {
    std::lock_guard lock(setupMu_);
    if (!secrets_.Write(kLinkSecret, link->URL)) return;
    ++generation_;
    forgetConfigLocked();
  }
  changed();
}

void Profile::SetPinned(std::string_view id) {
  std::lock_guard lock(mu_);
  pinned_ = std::string(id);
  // The pin holds for this run; unsaved, the next start has the one saved before.
  (void)saveLocked();
}

void Profile::MarkStale() {
  std::lock_guard lock(mu_);
  refreshedAt_.reset();
}

void Profile::Forget() {
  {
    std::lock_guard lock(setupMu_);
    ++generation_;
    secrets_.Remove(kLinkSecret);
    forgetConfigLocked();
  }
  changed();
}

}  // namespace quv
