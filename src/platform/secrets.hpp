// The seam to the protected secret store: each secret is text protected for the current user.
// The Windows backend keeps one DPAPI-protected file per secret; tests use an in-memory fake.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quv::platform {

class Secrets {
 public:
  virtual ~Secrets() = default;
  // The secret's text; nothing when it is missing or cannot be unprotected.
  virtual std::optional<std::string> Read(std::string_view name) = 0;
  // Deletes the secret; failures are ignored.
  virtual void Remove(std::string_view name) = 0;
  // Protects and stores the text (an empty text is stored as one space). An error when it could
  // not be protected or its file not written; the secret stored before, if any, then stays. The
  // error text never contains the secret.
  virtual std::expected<void, std::string> Write(std::string_view name, std::string_view text) = 0;
};

}  // namespace quv::platform
