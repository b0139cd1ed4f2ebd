// The call to the connection service over its named pipe, and starting the service.
#pragma once

#include <string>

#include "ipc/protocol.hpp"

namespace quv::win {

inline constexpr const wchar_t* kServicePipe = L"\\\\.\\pipe\\QuvService";

// One request, one reply line: connect within 3 s (or the caller's earlier deadline), exchange
// within 20 s (or the caller's earlier deadline). Every transport failure is kServiceSilent.
std::expected<Response, std::string> Call(const Context& ctx, const Request& request);
// The same against another pipe; for tests.
std::expected<Response, std::string> CallPipe(const Context& ctx, const Request& request,
                                              const std::wstring& pipe);

// Asks the service manager to start "QuvService"; a refusal is logged.
void startService();

}  // namespace quv::win
