// The Windows implementation of the file-owner seam: the owner recorded in the file's security
// descriptor, compared with the trusted accounts and the user this process runs as.
#pragma once

// clang-format off
#include <windows.h>
// clang-format on

#include "platform/file_owners.hpp"

namespace quv::win {

class WinFileOwners final : public platform::FileOwners {
 public:
  bool Trusted(const std::string& path) override;
};

// The one instance detection's paths carry; it holds no state.
WinFileOwners& SystemFileOwners();

// Whether an owner is the Administrators group, SYSTEM, TrustedInstaller or the current user.
bool TrustedOwner(PSID owner);

}  // namespace quv::win
