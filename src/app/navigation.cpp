/*
 * Classifies addresses by plain text comparison, without a URL parser and without keeping state
 * between calls. The cinema decisions rest on cinemaPrefix, which matches scheme and host;
 * firstSegment cuts the path after that prefix, and the page rules test the segment. On top of
 * these sit the choices for navigations and new windows, the filter for a page to reopen and the
 * page links from the command line. SetupQuestion stands apart: it parses a setup link and words
 * the confirmation, where an empty string means there is nothing to ask.
 */
#include "app/navigation.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "base/text.hpp"
#include "setup/oursites.hpp"
#include "setup/source.hpp"

namespace quv {

namespace {

constexpr std::string_view kHttps = "https://";

std::string lower(std::string_view s) { return AsciiLower(s); }

}  // namespace

std::string cinemaPrefix(std::string_view url) {
  const std::string low = lower(url);
  for (const std::string& host : OurSites().CinemaHosts) {
    if (host.empty()) continue;
    const std::string prefix = std::string(kHttps) + host;
    // The host must be followed by the end or "/", so a longer host that merely begins with ours
    // does not match, nor does one followed by a port.
    if (low == prefix || low.starts_with(prefix + "/")) return std::string(url.substr(0, prefix.size()));
  }
  return {};
}

std::string firstSegment(std::string_view url) {
  const std::string prefix = cinemaPrefix(url);
  if (prefix.empty()) return {};
  std::string_view rest = url.substr(prefix.size());
  // Query and fragment go first, so a "/" inside them cannot count as path: "/Watch/12?a=b/c"
  // becomes "/Watch/12" and yields "watch".
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.starts_with('/')) rest.remove_prefix(1);
  return lower(rest.substr(0, rest.find('/')));
}

bool isNonPageSection(std::string_view segment) {
  static constexpr std::array<std::string_view, 5> kSections{"app", "android", "tv", "windows",
                                                             "mac"};
  for (std::string_view s : kSections)
    if (segment == s) return true;
  return false;
}

std::string rememberable(std::string_view url) {
  if (cinemaPrefix(url).empty()) return {};
  const std::string segment = firstSegment(url);
  if (segment == "watch" || segment == "login" || isNonPageSection(segment)) return {};
  // The query stays, unlike in pageFor; without a "#", find gives npos and the whole address is
  // kept.
  return std::string(url.substr(0, url.find('#')));
}

bool isMailLogin(std::string_view url) {
  const std::string low = lower(url);
  for (const std::string& host : OurSites().SignInHosts)
    if (!host.empty() && low.starts_with(std::string(kHttps) + host + "/login")) return true;
  return false;
}

std::string cinemaHome() { return std::string(kHttps) + OurSites().CinemaHosts[0] + "/"; }

bool isCinemaPage(std::string_view url) {
  return !cinemaPrefix(url).empty() && !isNonPageSection(firstSegment(url));
}

namespace {

bool isWeb(std::string_view low) { return low.starts_with("http://") || low.starts_with("https://"); }

}  // namespace

Navigation navigationFor(std::string_view url) {
  const std::string low = lower(url);
  if (low.starts_with("about:") || low.starts_with("data:") || low.starts_with("blob:"))
    return Navigation::Allow;
  if (low.starts_with("quv-retry:")) return Navigation::Retry;
  if (!isWeb(low)) return Navigation::Outside;
  // Cinema pages are tested before the sign-in pages, so an address matching both is recorded. A
  // cinema host over plain http fails both tests, as they need https, and goes to the browser.
  if (isCinemaPage(url)) return Navigation::Cinema;
  if (isMailLogin(url)) return Navigation::Allow;
  return Navigation::Browser;
}

NewWindow newWindowFor(std::string_view url) {
  // There is no sign-in case here: such a page opened as a new window goes to the browser unless
  // it is a cinema page.
  if (isCinemaPage(url)) return NewWindow::Cinema;
  if (isWeb(lower(url))) return NewWindow::Browser;
  return NewWindow::Outside;
}

std::string schemeOf(std::string_view url) {
  const std::size_t colon = url.find(':');
  if (colon == 0 || colon == std::string_view::npos) return {};
  return lower(url.substr(0, colon));
}

bool outsideAllowed(std::string_view scheme) {
  // The comparison is exact, so the scheme must come lower-cased and without its colon, as
  // schemeOf returns it.
  return scheme == "magnet" || scheme == "mailto" || scheme == "tg";
}

std::string pageFor(std::string_view arg) {
  // A page link names a page, nothing more: a query or a fragment (say "#link=…", which the
  // cinema's bridge would hand to the program) is dropped.
  const auto pathOnly = [](std::string_view s) { return s.substr(0, s.find_first_of("?#")); };
  if (!cinemaPrefix(arg).empty())
    return isNonPageSection(firstSegment(arg)) ? "" : std::string(pathOnly(arg));
  if (arg.size() < 6 || lower(arg.substr(0, 6)) != "quv://") return {};
  std::string path;
  std::string_view rest = pathOnly(arg.substr(6));
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (!part.empty()) path += "/" + std::string(part);
    // Needed to end the loop: npos + 1 wraps to 0, so remove_prefix would take nothing off and the
    // last part would repeat forever.
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (path.empty()) path = "/";
  // A page link only names a path: nothing that could break out of the address.
  if (path.find_first_of("\\ \"'<>") != std::string::npos) return {};
  const std::string url = std::string(kHttps) + OurSites().CinemaHosts[0] + path;
  return isNonPageSection(firstSegment(url)) ? "" : url;
}

std::string SetupQuestion(std::string_view link, bool replaces, bool fromPage) {
  const auto source = ParseSource(link);
  if (!source) return {};
  std::vector<std::string> hosts;
  const auto add = [&](const std::string& host) {
    // Duplicates are judged by the displayed form, so all hosts without one share a single "?".
    std::string shown = HostForPeople(host);
    if (shown.empty()) shown = "?";
    if (std::ranges::find(hosts, shown) == hosts.end()) hosts.push_back(std::move(shown));
  };
  const bool ours = source->Link && source->Link->IsOurs();
  if (source->Link) add(source->Link->Host());
  if (source->Keys)
    for (const ShareKey& k : source->Keys->Keys) add(k.Host);
  if (hosts.empty() || (ours && !(fromPage && replaces))) return {};
  constexpr std::size_t kNamed = 3;
  // With five distinct hosts a to e this gives "«a», «b», «c» и ещё 2".
  std::string named;
  for (std::size_t i = 0; i < hosts.size() && i < kNamed; ++i)
    named += (i ? ", «" : "«") + hosts[i] + "»";
  if (hosts.size() > kNamed) named += " и ещё " + std::to_string(hosts.size() - kNamed);
  const std::string what = ours ? "Ссылка предлагает другую настройку Quv, " + named
                           : hosts.size() == 1 ? "Ссылка предлагает настройку с чужого сервера " + named
                                               : "Ссылка предлагает настройку с чужих серверов " + named;
  return what + (replaces ? ".\n\nЗаменить ею твою настройку Quv?" : ".\n\nДобавить её в Quv?");
}

}  // namespace quv
