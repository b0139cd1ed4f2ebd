// The Windows implementation of the file-owner seam: the owners recorded in the security
// descriptors of the file and its folders, read through handles that follow no link, compared
// with the trusted accounts and the user this process runs as.
#pragma once

// clang-format off
#include <windows.h>
// clang-format on

#include "platform/file_owners.hpp"
#include "win/handle.hpp"

namespace quv::win {

class WinFileOwners final : public platform::FileOwners {
 public:
  bool Trusted(const std::string& path) override;
  std::optional<std::string> ReadTrusted(const std::string& path, std::size_t limit) override;
};

// A handle on the file at a local absolute path when the file and every folder from the drive's
// root down are plain (no link or junction) and belong to trusted owners; others may share it
// as share allows while the handle lives. Empty otherwise.
UniqueFile OpenTrusted(const std::string& path, DWORD share);

// The one instance detection's paths carry; it holds no state.
WinFileOwners& SystemFileOwners();

// Whether an owner is the Administrators group, SYSTEM, TrustedInstaller or the current user.
bool TrustedOwner(PSID owner);

}  // namespace quv::win
