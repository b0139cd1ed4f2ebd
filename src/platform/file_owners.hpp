// The seam to who owns a file. A folder every local user may write (ProgramData's launcher
// folders) can hold a file another user planted: a program named there is taken only when the
// file naming it, the program itself and the folders above both belong to someone the user
// already trusts. The Windows
// backend reads the file's owner; tests use a fake that answers as told.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace quv::platform {

class FileOwners {
 public:
  virtual ~FileOwners() = default;
  // True when the file and every folder above it are no links and belong to the Administrators
  // group, SYSTEM, TrustedInstaller or the current user; false for any other owner and when an
  // owner cannot be read.
  virtual bool Trusted(const std::string& path) = 0;
  // The bytes of a file Trusted holds for (at most limit), read through the handle its owner was
  // checked on; nothing otherwise.
  virtual std::optional<std::string> ReadTrusted(const std::string& path, std::size_t limit) = 0;
};

}  // namespace quv::platform
