// The service's host names: values of the deployment, not of the program's logic.
#pragma once

#include <array>
#include <expected>
#include <string>
#include <string_view>

namespace quv {

struct Hosts {
  std::array<std::string, 4> ServiceDomains;     // a host is ours when it is one or under one
  std::array<std::string, 4> SubscriptionHosts;  // exact hosts of clipboard links
  std::string ApiHost;
  std::string DirectApiHost;
  std::string ReleaseApiHost;
  std::array<std::string, 2> CinemaHosts;  // the first is the primary
  std::array<std::string, 2> SignInHosts;
  std::string ResolverHost;     // public DNS-over-HTTPS resolver of built configurations
  std::string ResolverAddress;  // its address
  std::string CheckHost;
  std::string WebView2DownloadPage;
  bool operator==(const Hosts&) const = default;
};

// The placeholders: names under the reserved ".example" name and documentation addresses.
Hosts PlaceholderHosts();
// The deployment's hosts file compiled in at configure time over the placeholders; the
// placeholders alone when the build names none. An error when the compiled-in file is refused.
std::expected<Hosts, std::string> CompiledHosts();
// CompiledHosts, or the placeholders when it fails: the hosts in force until a file is loaded.
Hosts DefaultHosts();

// The hosts in force. Set once at start-up (or by a tool or test before it parses anything);
// read-only afterwards, so readers need no lock.
const Hosts& OurSites();
void SetOurSites(const Hosts& hosts);

// Reads a hosts file over base: every member is optional, a missing one keeps base's value.
// Host names are taken in lower case, as every comparison expects them.
// Text that does not parse, a member of the wrong type, an empty name or a list of the wrong
// length refuses the whole file with a message naming the fault.
std::expected<Hosts, std::string> HostsFromJson(std::string_view text, const Hosts& base);
// HostsFromJson of a file over the defaults, made the hosts in force when it is good.
std::expected<void, std::string> LoadOurSites(const std::string& path);

// The optional hosts file of a test stand, beside the program.
inline constexpr const char* kHostsFileName = "hosts.json";
// LoadOurSites of kHostsFileName in the program's folder: false when there is none, an error
// (and nothing changed) when it is refused.
std::expected<bool, std::string> LoadHostsBeside(const std::string& programPath);

}  // namespace quv
