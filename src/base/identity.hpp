// Who this installation is: sent with every request to the service's API.
#pragma once

#include <string>

namespace quv {

struct Identity {
  std::string AppVersion;
  std::string Build;
  std::string InstallID;
  std::string Model;
  std::string OSVersion;
};

}  // namespace quv
