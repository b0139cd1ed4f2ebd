/*
 * Stores header fields in a flat list, serves strings as bodies and reads bodies up to a limit.
 * Transports come from one installed factory: NewTransport asks it on each call, while
 * DefaultTransport keeps the first non-null result until the factory is replaced.
 */
#include "net/http.hpp"

#include <algorithm>
#include <mutex>

#include "base/text.hpp"

namespace quv::http {

namespace {

class Memory final : public Body {
 public:
  explicit Memory(std::string bytes) : bytes_(std::move(bytes)) {}
  std::expected<std::size_t, std::string> Read(std::span<char> into) override {
    // Once everything is read the remainder is 0, which is the end signal callers expect.
    const std::size_t n = std::min(into.size(), bytes_.size() - at_);
    std::copy_n(bytes_.data() + at_, n, into.data());
    at_ += n;
    return n;
  }

 private:
  std::string bytes_;
  std::size_t at_ = 0;
};

// Guards factory and shared. The factory runs with it held and the mutex is not recursive, so a
// factory must not call back into these functions.
std::mutex factoryMu;
TransportFactory factory;
std::shared_ptr<Transport> shared;

}  // namespace

std::optional<std::string> Headers::Get(std::string_view name) const {
  for (const auto& [n, v] : fields_)
    if (EqualFold(n, name)) return v;
  return std::nullopt;
}

void Headers::Set(std::string_view name, std::string_view value) {
  Del(name);
  Add(name, value);
}

void Headers::Add(std::string_view name, std::string_view value) {
  fields_.emplace_back(std::string(name), std::string(value));
}

void Headers::Del(std::string_view name) {
  std::erase_if(fields_, [&](const auto& f) { return EqualFold(f.first, name); });
}

std::unique_ptr<Body> MemoryBody(std::string bytes) {
  return std::make_unique<Memory>(std::move(bytes));
}

std::expected<std::string, std::string> ReadAtMost(Body& body, std::size_t limit) {
  std::string out;
  char buf[16384];
  while (out.size() < limit) {
    // With a limit of 20000 and full reads, this asks for 16384 bytes, then 3616.
    const std::size_t want = std::min(sizeof buf, limit - out.size());
    auto n = body.Read(std::span<char>(buf, want));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

void SetTransportFactory(TransportFactory f) {
  std::lock_guard lock(factoryMu);
  factory = std::move(f);
  // Callers still holding the old transport keep it alive.
  shared.reset();
}

std::shared_ptr<Transport> NewTransport(const TransportOptions& options) {
  std::lock_guard lock(factoryMu);
  return factory ? factory(options) : nullptr;
}

std::shared_ptr<Transport> DefaultTransport() {
  std::lock_guard lock(factoryMu);
  if (!shared && factory) shared = factory(TransportOptions{});
  return shared;
}

}  // namespace quv::http
