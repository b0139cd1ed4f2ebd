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
  const std::optional<Json> j = ParseJson(text);
  if (!j || !j->is_object()) return std::nullopt;
  SavedProfile saved;
  if (auto it = j->find("profile"); it != j->end() && !it->is_null()) {
    if (!it->is_object()) return std::nullopt;
    saved.Profile = ProfileFromJson(*it);
    saved.Profile->XrayConfig.clear();
  }
  if (auto it = j->find("refreshedAt"); it != j->end() && !it->is_null()) {
    const std::optional<std::int64_t> at = JsonIntValue(*it);
    if (!at) return std::nullopt;
    saved.RefreshedAt = *at;
  }
  if (auto it = j->find("pinned"); it != j->end() && !it->is_null()) {
    if (!it->is_string()) return std::nullopt;
    saved.Pinned = it->get<std::string>();
  }
  return saved;
}

Profile::Profile(std::string dir, platform::Secrets& secrets, const Client* client,
                 TimeSource& time)
    : dir_(std::move(dir)), secrets_(secrets), client_(client), time_(time) {
  config_ = ReadFile(configPath()).value_or("");
  const std::optional<std::string> text = ReadFile(metaPath());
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

void Profile::saveLocked() {
  SavedProfile saved{profile_, refreshedAt_ ? UnixSeconds(*refreshedAt_) : 0, pinned_};
  writeFile(metaPath(), EncodeSavedProfile(saved));
}

void Profile::apply(const ServerProfile& profile) {
  {
    std::lock_guard lock(configMu_);
    if (!profile.XrayConfig.empty()) {
      writeFile(configPath(), profile.XrayConfig);
    } else {
      removeFile(configPath());
    }
    config_ = profile.XrayConfig;
  }
  {
    std::lock_guard lock(mu_);
    profile_ = profile;
    profile_->XrayConfig.clear();
    refreshedAt_ = time_.Now();
    saveLocked();
  }
  changed();
}

void Profile::forgetConfig() {
  {
    std::lock_guard lock(configMu_);
    removeFile(configPath());
    config_.clear();
  }
  std::lock_guard lock(mu_);
  profile_.reset();
  refreshedAt_.reset();
  pinned_.clear();
  saveLocked();
}

std::optional<ServerProfile> Profile::Server() const {
  std::lock_guard lock(mu_);
  return profile_;
}

std::string Profile::Config() const {
  std::lock_guard lock(configMu_);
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
  if (!secrets_.Write(kLinkSecret, secret)) return std::unexpected(kNotSaved);
  SetPinned("");
  apply(profile);
  return {};
}

std::string Profile::Refresh(const Context& ctx) {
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
  // Forgotten or replaced while the fetch ran: the answer belongs to a setup that is gone.
  if (!IsCurrent(link->URL)) {
    changed();
    return {};
  }
  apply(*fetched);
  return {};
}

void Profile::Remember(std::string_view text) {
  const auto link = ParseLink(text);
  if (!link || !link->IsOurs() || IsCurrent(text)) return;
  forgetConfig();
  (void)secrets_.Write(kLinkSecret, link->URL);
  changed();
}

void Profile::SetPinned(std::string_view id) {
  std::lock_guard lock(mu_);
  pinned_ = std::string(id);
  saveLocked();
}

void Profile::MarkStale() {
  std::lock_guard lock(mu_);
  refreshedAt_.reset();
}

void Profile::Forget() {
  secrets_.Remove(kLinkSecret);
  forgetConfig();
  changed();
}

}  // namespace quv
