// Under the DevTools session: the browser process and the way its messages travel, whole, in both
// directions. Two transports: the debugging pipe (POSIX: fds 3 and 4 of the child) and a WebSocket
// on the loopback port the browser announces in its profile (POSIX and Windows, where a browser
// started by a Wine process as a Linux program gets no pipe handles).
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "webview/cdp_internal.hpp"
#include "webview/webview.hpp"

namespace quv::webview {

// What the transport reports; each called from the transport's own threads only, never while a
// lock of the transport is held.
struct TransportSink {
  std::function<void(std::string& message)> Message;
  // Once: the browser's end (why: empty for a plain end, else what went wrong).
  std::function<void(const std::string& why)> Gone;
  // Called now and then: the milliseconds until it wants to be called again, -1 for never.
  std::function<int()> Tick;
};

class CdpTransport {
 public:
  virtual ~CdpTransport() = default;
  // Starts the I/O.
  virtual void Run(TransportSink sink) = 0;
  // One whole message. Any thread; never waits on the browser. Dropped once the browser is gone.
  virtual void Write(std::string message) = 0;
  // The browser ends at once, as a crash of it would.
  virtual void Kill() = 0;
  // Ends the I/O and joins its threads; the sink is not called afterwards. The process is waited
  // for (ended when it lingers).
  virtual void Stop() = 0;
  // The browser process as the log names it.
  virtual std::string Name() const = 0;
  // A path of this program's as the browser names it (a Linux browser under Wine: the Unix one).
  virtual std::string BrowserSide(const std::string& path) const { return path; }
};

struct Launch {
  std::string Path;                // the browser program
  std::string Dir;                 // its profile, this program's own folder
  std::string Arguments;           // the caller's, split at spaces
  std::vector<std::string> Extra;  // after them
};

#ifndef _WIN32
std::expected<std::unique_ptr<CdpTransport>, EnvError> StartPipeTransport(const Launch& launch);
// Starts the browser with the link's switches in a process group of its own: standard input
// /dev/null, its output into the profile's browser.log, and each (descriptor, place) of fds
// placed in the child. The child's pid.
std::expected<int, EnvError> SpawnBrowser(const Launch& launch, cdp_internal::Link link,
                                          const std::vector<std::pair<int, int>>& fds);
#endif
std::expected<std::unique_ptr<CdpTransport>, EnvError> StartPortTransport(const Launch& launch);

}  // namespace quv::webview
