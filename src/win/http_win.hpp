// The HTTP transport of the Windows build, over WinHTTP.
#pragma once

#include <memory>

#include "net/http.hpp"

namespace quv::win {

// No proxy, redirects never followed (a 3xx comes back as it is), cookies off, HTTP/2 when the
// server offers it; the request's context closes the request when it ends.
std::shared_ptr<http::Transport> NewWinHttpTransport(const http::TransportOptions& options);

// Makes WinHTTP the program's transport (http::NewTransport, http::DefaultTransport).
void UseWinHttp();

}  // namespace quv::win
