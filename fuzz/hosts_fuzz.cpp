// Any bytes as a hosts file: reading never crashes, every host name comes out in lower case,
// and the hosts written back as a file read to the same hosts.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json.hpp"
#include "base/text.hpp"
#include "setup/oursites.hpp"

namespace {

// An empty name fails as well, so each check below also proves that the name is present.
bool lower(const std::string& name) {
  return !name.empty() && quv::AsciiLower(name) == name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto hosts = quv::HostsFromJson(text, quv::DefaultHosts());
  // Refusing the input is a valid outcome; only accepted hosts have to keep the rules below.
  if (!hosts) return 0;
  const quv::Hosts& h = *hosts;
  for (const auto& list : {h.ServiceDomains, h.SubscriptionHosts})
    for (const std::string& name : list)
      if (!lower(name)) __builtin_trap();
  for (const auto& list : {h.CinemaHosts, h.SignInHosts})
    for (const std::string& name : list)
      if (!lower(name)) __builtin_trap();
  for (const std::string* name :
       {&h.ApiHost, &h.DirectApiHost, &h.ReleaseApiHost, &h.ResolverHost, &h.CheckHost})
    if (!lower(*name)) __builtin_trap();

  // Every field that takes part in comparing Hosts has to be written here, or its value has no way
  // back through the text and the final comparison traps.
  const quv::OrderedJson file = {
      {"serviceDomains", h.ServiceDomains}, {"subscriptionHosts", h.SubscriptionHosts},
      {"apiHost", h.ApiHost},               {"directApiHost", h.DirectApiHost},
      {"releaseApiHost", h.ReleaseApiHost}, {"cinemaHosts", h.CinemaHosts},
      {"signInHosts", h.SignInHosts},       {"resolverHost", h.ResolverHost},
      {"resolverAddress", h.ResolverAddress}, {"checkHost", h.CheckHost},
      {"webview2DownloadPage", h.WebView2DownloadPage}};
  // Reads over empty Hosts instead of the defaults used above, so a field lost in writing cannot
  // be filled in from a default and pass unnoticed.
  const auto again = quv::HostsFromJson(quv::WireEncode(file), quv::Hosts{});
  if (!again || *again != h) __builtin_trap();
  return 0;
}
