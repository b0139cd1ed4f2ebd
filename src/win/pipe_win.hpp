// The call to the connection service over its named pipe, and starting the service.
#pragma once

#include <functional>
#include <string>

#include "ipc/protocol.hpp"

namespace quv::win {

inline constexpr const wchar_t* kServicePipe = L"\\\\.\\pipe\\QuvService";
inline constexpr const wchar_t* kServiceName = L"QuvService";

// Whether the process serving a pipe (by its id) may be sent a request.
using ServerCheck = std::function<bool(unsigned long pid)>;

// One request, one reply line: connect within 3 s (or the caller's earlier deadline), exchange
// within 20 s (or the caller's earlier deadline). The request goes out only when the pipe's
// server is the running QuvService: while the service is stopped any local account can create
// its pipe, and a request may carry key credentials. Every failure, a refused server included,
// is kServiceSilent.
std::expected<Response, std::string> Call(const Context& ctx, const Request& request);
// The same against another pipe, sent only to a server the check admits; for tests and tools.
std::expected<Response, std::string> CallPipe(const Context& ctx, const Request& request,
                                              const std::wstring& pipe, const ServerCheck& check);

// The check Call makes: the process is that of the running service "QuvService", as the service
// manager reports it. A refusal is logged with its reason, once until the reason changes.
bool ServiceServes(unsigned long pid);

// Asks the service manager to start "QuvService"; a refusal is logged.
void startService();

}  // namespace quv::win
