// The seam to who owns a file. A folder every local user may write (ProgramData's launcher
// folders) can hold a file another user planted: a program named there is taken only when the
// file naming it and the program itself belong to someone the user already trusts. The Windows
// backend reads the file's owner; tests use a fake that answers as told.
#pragma once

#include <string>

namespace quv::platform {

class FileOwners {
 public:
  virtual ~FileOwners() = default;
  // True when the file belongs to the Administrators group, SYSTEM, TrustedInstaller or the
  // current user; false for any other owner and when the owner cannot be read.
  virtual bool Trusted(const std::string& path) = 0;
};

}  // namespace quv::platform
