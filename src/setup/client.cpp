/*
 * Downloads a server profile over HTTP and sorts each answer into a profile, a failure to repeat
 * or a final one. Fetch runs the attempts and pauses; fetchOnce does one exchange, and the server
 * flag or the NoConnection kind in its FetchError tells the loop to go on. The body goes to
 * ParseServerProfile first and, when a host that is not the service's own holds no setup, to
 * ProfileFromSubscription.
 */
#include "setup/client.hpp"

#include "setup/link.hpp"

namespace quv {

namespace {

using namespace std::chrono_literals;

// 4 * 1024 * 1024 bytes, the bound on how much of a response is read into memory.
constexpr std::size_t kFetchBodyLimit = 4'194'304;

FetchError network() {
  return FetchError{Failure{kNoConnection}};
}

}  // namespace

std::string UserAgent(const Identity& id) {
  return "mervo/" + id.AppVersion + " (windows " + id.OSVersion + "; " + id.Model +
         ") xray/26.9.9 build/" + id.Build;
}

void Apply(const Identity& id, http::Request& request) {
  request.Header.Set("User-Agent", UserAgent(id));
  request.Header.Set("x-hwid", id.InstallID);
  request.Header.Set("x-device-model", id.Model);
  request.Header.Set("x-device-os", "Windows");
  request.Header.Set("x-ver-os", id.OSVersion);
}

FetchError errServer(int status) {
  return FetchError{
      Failure{FailureKind::ServerError,
              "Сервер ответил ошибкой " + std::to_string(status) + ". Попробуй позже."},
      true};
}

std::expected<ServerProfile, FetchError> Client::fetchOnce(const Context& parent,
                                                           std::string_view link,
                                                           const Url& url) const {
  // The 15 seconds cover one attempt, so three attempts that time out take 45 seconds plus two
  // pauses.
  const Context ctx = parent.WithTimeout(15s);
  // Cancels the attempt's context on every way out of the function, early returns included.
  struct Release {
    const Context& c;
    ~Release() { c.Cancel(); }
  } release{ctx};

  auto target = ParseUrl(link);
  if (!target || (target->Scheme != "https" && target->Scheme != "http") || target->Host.empty())
    return std::unexpected(FetchError{Failure{kNotALink}});
  http::Request request;
  request.URL = std::move(*target);
  request.Ctx = ctx;
  Apply(Identity, request);
  request.Header.Set("Cache-Control", "no-cache");

  std::shared_ptr<http::Transport> transport = Transport;
  if (!transport)
    transport = http::NewTransport({.KeepAlive = false, .Http2 = true, .Proxy = false});
  if (!transport) return std::unexpected(network());
  if (Roads) transport = std::make_shared<RoadsTransport>(transport, Roads);

  auto resp = transport->RoundTrip(request);
  if (!resp) return std::unexpected(network());
  auto body = http::ReadAtMost(*resp->Body, kFetchBodyLimit);
  resp->Body.reset();
  if (!body) return std::unexpected(network());

  const int status = resp->Status;
  // A 403 or 404 body is parsed like a 200 one, so a specific failure found in it is reported
  // instead of the bare status.
  if (status == 200 || status == 403 || status == 404) {
    const bool ours = SubscriptionLink(url).IsOurs();
    auto profile = ParseServerProfile(*body);
    // Only the service's own hosts may hand over a configuration as it stands: it runs in the
    // privileged service. A stranger answering in the service's envelope gets its keys read.
    if (profile && !ours) profile = std::unexpected(kNoSetupHere);
    if (!profile && profile.error().Kind == FailureKind::NoSetupHere && !ours) {
      // A stranger's 404 page is not read for keys: it becomes a server error, which Fetch
      // repeats.
      if (status != 200) return std::unexpected(errServer(status));
      Headers headers(resp->Header.All().begin(), resp->Header.All().end());
      profile = ProfileFromSubscription(*body, headers, url.Hostname());
    }
    if (!profile) return std::unexpected(FetchError{profile.error()});
    return std::move(*profile);
  }
  if (status == 429) return std::unexpected(FetchError{Failure{kTooManyTries}});
  return std::unexpected(errServer(status));
}

std::expected<ServerProfile, Failure> Client::Fetch(const Context& ctx, std::string_view link,
                                                    const Url& url) const {
  for (int attempt = 1;; ++attempt) {
    auto profile = fetchOnce(ctx, link, url);
    if (profile) return std::move(*profile);
    const FetchError& e = profile.error();
    // A 503 has server set and is repeated; a 429 or an unreadable profile goes back at once.
    if (!e.server && e.Failure.Kind != FailureKind::NoConnection) return std::unexpected(e.Failure);
    if (attempt == 3) return std::unexpected(e.Failure);
    // A zero Pause repeats without sleeping; a sleep that reports false ends the fetch as a
    // network failure.
    if (Pause > Clock::duration::zero() && !ctx.Sleep(Pause))
      return std::unexpected(Failure{kNoConnection});
  }
}

}  // namespace quv
