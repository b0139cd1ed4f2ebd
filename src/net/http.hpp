// The HTTP seam: one request, one response, over a transport the platform provides (WinHTTP on
// Windows) or a test scripts. Transports never follow redirects: a 3xx comes back as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.hpp"
#include "base/url.hpp"

namespace quv::http {

// Header fields in arrival order; names compare without regard to case.
class Headers {
 public:
  std::optional<std::string> Get(std::string_view name) const;
  void Set(std::string_view name, std::string_view value);  // replaces every earlier value
  void Add(std::string_view name, std::string_view value);
  void Del(std::string_view name);
  const std::vector<std::pair<std::string, std::string>>& All() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

// A body read in pieces. Read gives 0 at the end; destroying the body closes it.
class Body {
 public:
  virtual ~Body() = default;
  virtual std::expected<std::size_t, std::string> Read(std::span<char> into) = 0;
};

std::unique_ptr<Body> MemoryBody(std::string bytes);
// At most limit bytes; what follows is left unread.
std::expected<std::string, std::string> ReadAtMost(Body& body, std::size_t limit);

struct Request {
  std::string Method = "GET";
  Url URL;
  quv::http::Headers Header;
  std::string Host;  // a Host header other than the URL's; empty: the URL's
  std::unique_ptr<quv::http::Body> Body;  // null: no body
  // Produces a fresh copy of the body; null when the body cannot be sent twice.
  std::function<std::expected<std::unique_ptr<quv::http::Body>, std::string>()> GetBody;
  quv::Context Ctx;  // ends the request (connect, send, read) when it ends
};

struct Response {
  int Status = 0;
  quv::http::Headers Header;
  std::unique_ptr<quv::http::Body> Body;  // never null from a transport
  std::int64_t ContentLength = -1;       // -1: unknown
};

class Transport {
 public:
  virtual ~Transport() = default;
  virtual std::expected<Response, std::string> RoundTrip(Request& request) = 0;
};

// How a fresh transport is set up.
struct TransportOptions {
  Clock::duration ConnectTimeout = std::chrono::seconds(10);
  Clock::duration TlsTimeout = std::chrono::seconds(10);
  bool KeepAlive = true;
  bool Http2 = true;
  bool Proxy = false;
};

// Provided by the platform backend at start-up (and by tests): a new transport with the given
// options, and the one shared default transport.
using TransportFactory = std::function<std::shared_ptr<Transport>(const TransportOptions&)>;
void SetTransportFactory(TransportFactory factory);
std::shared_ptr<Transport> NewTransport(const TransportOptions& options);
std::shared_ptr<Transport> DefaultTransport();

}  // namespace quv::http
