// The entrance probe's network part on Windows: the system resolver, Winsock and Schannel.
#pragma once

#include "setup/probe.hpp"

namespace quv::win {

class WinDialer final : public Dialer {
 public:
  std::expected<std::vector<std::string>, std::string> Resolve(const Context& ctx,
                                                               const std::string& host) override;
  std::expected<std::unique_ptr<ProbeConn>, std::string> Dial(const Context& ctx,
                                                              const std::string& address) override;
};

}  // namespace quv::win
