// Steps of the pipe call that tests reach.
#pragma once

#include "win/pipe_win.hpp"

namespace quv::win::internal {

struct PipeLimits {
  Clock::duration connect;   // counted from the call
  Clock::duration exchange;  // counted from the connection
};
inline constexpr PipeLimits kPipeLimits{std::chrono::seconds(3), std::chrono::seconds(20)};

// CallPipe under other limits than the service's, so that a test of how they count need not
// wait out the real ones.
std::expected<Response, std::string> callPipe(const Context& ctx, const Request& request,
                                              const std::wstring& pipe, const ServerCheck& check,
                                              PipeLimits limits);

}  // namespace quv::win::internal
