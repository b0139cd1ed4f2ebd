/*
 * Holds the one set of host names in force and builds it in layers: placeholders, then the
 * compiled-in text, then an optional file. HostsFromJson does the layering and returns a complete
 * new set or an error, so a refused file leaves the hosts in force untouched. LoadHostsBeside
 * finds the file, LoadOurSites reads it, and SetOurSites swaps the result in without a lock, so
 * loading must finish before other threads read.
 */
#include "setup/oursites.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>

#include "base/files.hpp"
#include "base/json.hpp"
#include "base/text.hpp"

namespace quv {

// Generated from the deployment's hosts file at configure time; empty without one.
extern const std::string_view kDeploymentHosts;

namespace {

// The one mutable instance behind both OurSites and SetOurSites. The language guards its first
// construction against races, but not later assignments.
Hosts& current() {
  static Hosts hosts = DefaultHosts();  // built on first use, whatever the order of start-up
  return hosts;
}

// A missing key falls back to base, but a key that is present must be good: null or "" is an
// error, not a request for the default.
std::expected<std::string, std::string> name(const Json& j, const char* key,
                                             const std::string& base) {
  const auto it = j.find(key);
  if (it == j.end()) return base;
  if (!it->is_string() || it->get<std::string>().empty())
    return std::unexpected(std::string("адреса сервиса: \"") + key +
                           "\" должен быть непустой строкой");
  return it->get<std::string>();
}

// N comes from the field's own array, so a list of two must be given as exactly two names. A list
// replaces base's list whole; the two are not merged.
template <std::size_t N>
std::expected<std::array<std::string, N>, std::string> names(
    const Json& j, const char* key, const std::array<std::string, N>& base) {
  const auto it = j.find(key);
  if (it == j.end()) return base;
  const auto wrong = std::unexpected(std::string("адреса сервиса: в \"") + key + "\" должно быть " +
                                     std::to_string(N) + " непустых строки");
  if (!it->is_array() || it->size() != N) return wrong;
  std::array<std::string, N> out;
  for (std::size_t i = 0; i < N; ++i) {
    const Json& v = (*it)[i];
    if (!v.is_string() || v.get<std::string>().empty()) return wrong;
    out[i] = v.get<std::string>();
  }
  return out;
}

}  // namespace

Hosts PlaceholderHosts() {
  Hosts h;
  h.ServiceDomains = {"quv.example", "quvnet.example", "quv-cinema.example", "quvapp.example"};
  h.SubscriptionHosts = {"sub.quv.example", "s.quv.example", "sub.quvnet.example",
                         "s.quvnet.example"};
  h.ApiHost = "api.quv.example";
  h.DirectApiHost = "direct.quvnet.example";
  h.ReleaseApiHost = "rel.quv.example";
  h.CinemaHosts = {"quv-cinema.example", "www.quv-cinema.example"};
  h.SignInHosts = {"id.quv.example", "auth.quv-cinema.example"};
  h.ResolverHost = "dns.resolver.example";
  h.ResolverAddress = "192.0.2.53";
  h.CheckHost = "check.quv.example";
  h.WebView2DownloadPage = "https://go.microsoft.com/fwlink/p/?LinkId=2124703";
  return h;
}

std::expected<Hosts, std::string> CompiledHosts() {
  // Empty text is not valid JSON, so it must be handled before the reader, which would refuse it.
  if (kDeploymentHosts.empty()) return PlaceholderHosts();
  return HostsFromJson(kDeploymentHosts, PlaceholderHosts());
}

Hosts DefaultHosts() {
  // A compiled-in file the reader refuses fails the unit tests, so this never ships as
  // placeholders by accident.
  return CompiledHosts().value_or(PlaceholderHosts());
}

const Hosts& OurSites() {
  return current();
}
// Assigns in place: references from OurSites() stay valid and show the new values, but views into
// the old strings may dangle.
void SetOurSites(const Hosts& hosts) {
  current() = hosts;
}

std::expected<Hosts, std::string> HostsFromJson(std::string_view text, const Hosts& base) {
  const auto parsed = ParseJson(text);
  if (!parsed || !parsed->is_object())
    return std::unexpected("адреса сервиса: файл не читается как объект JSON");
  const Json& j = *parsed;
  Hosts h;
// Returns from the enclosing function at the first bad member; h is local, so a half-filled set is
// dropped.
#define QUV_TAKE(field, reader, key)            \
  if (auto v = reader(j, key, base.field); v) { \
    h.field = std::move(*v);                    \
  } else {                                      \
    return std::unexpected(v.error());          \
  }
  // h starts blank, not as a copy of base, so a field of Hosts without a line here would stay
  // empty.
  QUV_TAKE(ServiceDomains, names, "serviceDomains")
  QUV_TAKE(SubscriptionHosts, names, "subscriptionHosts")
  QUV_TAKE(ApiHost, name, "apiHost")
  QUV_TAKE(DirectApiHost, name, "directApiHost")
  QUV_TAKE(ReleaseApiHost, name, "releaseApiHost")
  QUV_TAKE(CinemaHosts, names, "cinemaHosts")
  QUV_TAKE(SignInHosts, names, "signInHosts")
  QUV_TAKE(ResolverHost, name, "resolverHost")
  QUV_TAKE(ResolverAddress, name, "resolverAddress")
  QUV_TAKE(CheckHost, name, "checkHost")
  QUV_TAKE(WebView2DownloadPage, name, "webview2DownloadPage")
#undef QUV_TAKE
  // Host names are compared in lower case everywhere; the address and the page are not names.
  const auto lower = [](std::string& name) { name = AsciiLower(name); };
  // IsOurHost lowers the host it is asked about but not these names, so a capital left here would
  // never match. Values kept from base are lowered too.
  std::ranges::for_each(h.ServiceDomains, lower);
  std::ranges::for_each(h.SubscriptionHosts, lower);
  std::ranges::for_each(h.CinemaHosts, lower);
  std::ranges::for_each(h.SignInHosts, lower);
  for (std::string* name :
       {&h.ApiHost, &h.DirectApiHost, &h.ReleaseApiHost, &h.ResolverHost, &h.CheckHost})
    lower(*name);
  return h;
}

std::expected<void, std::string> LoadOurSites(const std::string& path) {
  const auto text = ReadFile(path, 1 << 20);
  if (!text) return std::unexpected("адреса сервиса: не удалось прочитать " + path);
  // The base is the defaults, not the hosts in force: loading a second file does not build on the
  // first.
  auto hosts = HostsFromJson(*text, DefaultHosts());
  if (!hosts) return std::unexpected(hosts.error());
  SetOurSites(*hosts);
  return {};
}

std::expected<bool, std::string> LoadHostsBeside(const std::string& programPath) {
  const std::filesystem::path program = PathFromUtf8(programPath);
  const std::string path = PathToUtf8(program.parent_path() / kHostsFileName);
  std::error_code ec;
  // With the error code this call does not throw; a failed lookup counts as no file and gives
  // false.
  if (!std::filesystem::exists(PathFromUtf8(path), ec)) return false;
  if (auto loaded = LoadOurSites(path); !loaded) return std::unexpected(loaded.error());
  return true;
}

}  // namespace quv
