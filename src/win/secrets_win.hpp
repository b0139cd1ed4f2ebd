// The secret store of the Windows build: one file per secret under the data folder's "secrets"
// folder, protected with DPAPI for the current user.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/secrets.hpp"

namespace quv::win {

// dir is the data folder; the files are dir\secrets\<name>.bin.
std::unique_ptr<platform::Secrets> NewDpapiSecrets(std::string dir);

// A secret's name is a plain file name ("subscription-link"), never a path: letters, digits,
// '-', '_' and '.', not beginning with '.'. Any other name is refused by every operation.
bool PlainSecretName(std::string_view name);

}  // namespace quv::win
