// The port transport against a peer of the test's own: a stand-in "browser" (a shell script that
// announces the test's port in its profile, as Chromium does) and a WebSocket server thread that
// answers as the test tells it, rightly or not.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "base/crypto.hpp"
#include "base/files.hpp"
#include "test_files.hpp"
#include "ui_pump.hpp"
#include "webview/cdp.hpp"
#include "webview/cdp_internal.hpp"

namespace quv::webview {
namespace {

namespace ci = cdp_internal;
using namespace std::string_literals;

// A read that fails partway also leaves Opcode at -1, though Masked or part of the Payload may
// already be filled, so check Opcode before using the rest.
struct ClientFrame {
  int Opcode = -1;  // -1: the connection ended
  bool Masked = false;
  std::string Payload;
};

// TCP may hand over fewer bytes than asked, so this loops until n have come. False means the
// connection ended, failed or hit the receive timeout set in Peer; out is then still n bytes long,
// but only its beginning was received. Asking for 0 bytes succeeds without touching the socket.
bool readExactly(int fd, std::string& out, std::size_t n) {
  out.resize(n);
  for (std::size_t at = 0; at < n;) {
    const ssize_t got = ::recv(fd, out.data() + at, n - at, 0);
    if (got <= 0) return false;
    at += static_cast<std::size_t>(got);
  }
  return true;
}

ClientFrame readFrame(int fd) {
  ClientFrame f;
  std::string head;
  if (!readExactly(fd, head, 2)) return f;
  const auto b1 = static_cast<std::uint8_t>(head[1]);
  std::uint64_t size = b1 & 0x7F;
  std::string ext;
  if (size == 126 && readExactly(fd, ext, 2))
    size = (std::uint8_t(ext[0]) << 8) | std::uint8_t(ext[1]);
  if (size == 127 && readExactly(fd, ext, 8)) {
    size = 0;
    for (char c : ext) size = (size << 8) | std::uint8_t(c);
  }
  std::string mask;
  f.Masked = (b1 & 0x80) != 0;
  if (f.Masked && !readExactly(fd, mask, 4)) return f;
  if (!readExactly(fd, f.Payload, size)) return f;
  // The i-th byte was XORed with mask byte i mod 4, and the same XOR undoes it. Masked is part of
  // the condition because mask is empty for an unmasked frame.
  for (std::size_t i = 0; f.Masked && i < f.Payload.size(); ++i) f.Payload[i] ^= mask[i & 3];
  // Set last, so that any earlier return reports -1. The low four bits are the opcode without FIN
  // and the reserved bits: 0x81 gives 1, a text frame.
  f.Opcode = static_cast<std::uint8_t>(head[0]) & 0x0F;
  return f;
}

// The caller gives the whole first byte, FIN bit and opcode together: 0x81 is a complete text,
// 0x01 begins a fragmented one, 0x00 continues it and 0x80 ends it. The mask bit stays clear, as a
// server's frames must be. There is no 64-bit length form, so payloads must stay below 65536
// bytes.
std::string serverFrame(std::uint8_t first, std::string_view payload) {
  std::string f(1, static_cast<char>(first));
  if (payload.size() < 126) {
    f += static_cast<char>(payload.size());
  } else {
    // 126 in the length byte announces a 16-bit length, high byte first: 300 bytes become 7E 01
    // 2C.
    f += '\x7E';
    f += static_cast<char>(payload.size() >> 8);
    f += static_cast<char>(payload.size() & 0xFF);
  }
  return f + std::string(payload);
}

// Stops quietly when the client has gone, since some scripts write to a connection that is being
// closed. MSG_NOSIGNAL turns the SIGPIPE of such a write, which would kill the test process, into
// an error return.
void sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// One connection on a loopback port: the handshake answered with accept(key), then the script.
class Peer {
 public:
  using Script = std::function<void(int fd)>;
  // No port is set in the address, so the system picks a free one and getsockname reads it back.
  // Listening starts before the thread does: Port() is valid once the constructor returns, and a
  // client that connects before accept waits in the backlog.
  Peer(std::function<std::string(const std::string& key)> accept, Script script) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), len);
    ::listen(listener_, 1);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this, accept = std::move(accept), script = std::move(script)] {
      const int fd = ::accept(listener_, nullptr, nullptr);
      // This is how the thread ends when Join shuts the listener down before any client came.
      if (fd < 0) return;
      timeval tv{10, 0};  // a test gone wrong ends instead of hanging
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      std::string request;
      // Read byte by byte, so that nothing past the blank line is consumed: a frame sent right
      // behind the request stays in the socket for the script's readFrame.
      char c;
      while (!request.ends_with("\r\n\r\n") && ::recv(fd, &c, 1, 0) == 1) request += c;
      request_ = request;
      const std::string marker = "Sec-WebSocket-Key: ";
      const std::size_t at = request.find(marker);
      const std::string key =
          at == std::string::npos
              ? ""
              : request.substr(at + marker.size(), request.find("\r\n", at) - at - marker.size());
      sendAll(fd,
              "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              "Sec-WebSocket-Accept: " +
                  accept(key) + "\r\n\r\n");
      // The connection lasts as long as the script does. A script that must see how the client
      // reacts has to keep reading, because returning closes the socket.
      script(fd);
      ::close(fd);
    });
  }
  ~Peer() {
    Join();
    ::close(listener_);
  }
  // The shutdown wakes a thread still blocked in accept; a connection already accepted is not
  // touched, and its script runs to the end. A second call, as from the destructor after an
  // explicit Join, finds nothing left to join.
  void Join() {
    ::shutdown(listener_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
  }
  int Port() const { return port_; }
  const std::string& Request() const { return request_; }  // after Join

 private:
  int listener_ = -1, port_ = 0;
  std::thread thread_;
  std::string request_;
};

// A "browser" that announces the peer's port in its profile, as Chromium does, then lingers a
// moment.
std::string fakeBrowser(const test::TempDir& dir, int port) {
  const std::string path = dir.File("browser.sh");
  // The script writes the port and path to "x" and then renames it, so a reader finds either no
  // DevToolsActivePort or a whole one. With exec, sleep takes over the shell's process, so the
  // process that was started is the one that lingers.
  EXPECT_TRUE(writeFile(
      path,
      "#!/bin/sh\n"
      "for a; do case \"$a\" in --user-data-dir=*) d=\"${a#--user-data-dir=}\";; esac; done\n"
      "printf '" +
          std::to_string(port) +
          "\\n/devtools/browser/0f3c9a52-7d1e-4b8a-9c6f-2e5d4a3b1c0d' > \"$d/x\"\n"
          "mv \"$d/x\" \"$d/DevToolsActivePort\"\nexec sleep 1\n"));
  ::chmod(path.c_str(), 0700);
  return path;
}

// done tells "no answer yet" from an answer without an environment, where env is null and error
// says why. While env is held the environment stays alive; tests declare the Outcome after the
// Peer, so it is released before the Peer joins its thread.
struct Outcome {
  bool done = false;
  std::shared_ptr<Env> env;
  std::string error;
};

// Starts an environment over the port transport against the peer; its outcome, waited for.
Outcome start(test::UiPump& pump, const test::TempDir& dir, const Peer& peer) {
  CdpRuntime runtime({.BrowserPath = fakeBrowser(dir, peer.Port()),
                      .Post = pump.Poster(),
                      .Via = CdpOptions::Transport::Port});
  Outcome o;
  auto started =
      runtime.NewEnv(dir.File("profile"), "", [&](std::shared_ptr<Env> env, const std::string& e) {
        o.done = true;
        o.env = std::move(env);
        o.error = e;
      });
  EXPECT_TRUE(started) << (started ? "" : started.error().Text);
  if (started) {
    EXPECT_TRUE(pump.RunUntil([&] { return o.done; }, std::chrono::seconds(20)));
  }
  return o;
}

// The id ties this answer to the command numbered 1, so it serves only for the first command of a
// connection.
constexpr const char* kVersion = R"({"id":1,"result":{"userAgent":"Stand-in"}})";

TEST(CdpPortTransport, AnAcceptOfAnotherKeyIsNoBrowser) {
  test::UiPump pump;
  test::TempDir dir;
  bool sent = false;
  {
    // The accept value is well formed but computed from a fixed key instead of the one in the
    // request, so only a client that compares the two refuses it.
    Peer peer([](const std::string&) { return ci::WebSocketAccept("AAAAAAAAAAAAAAAAAAAAAA=="); },
              [&](int fd) { sent = readFrame(fd).Opcode != -1; });
    const Outcome o = start(pump, dir, peer);
    EXPECT_EQ(o.env, nullptr);
    EXPECT_NE(o.error.find("Sec-WebSocket-Accept"), std::string::npos) << o.error;
  }
  // Checked after the block because the Peer's destructor joins the thread that writes sent.
  EXPECT_FALSE(sent);  // not a command reached it
  pump.Drain();
}

TEST(CdpPortTransport, MaskedCommandsPingsAnsweredFragmentsJoined) {
  test::UiPump pump;
  test::TempDir dir;
  ClientFrame first, pong;
  std::string request;
  {
    Peer peer(ci::WebSocketAccept, [&](int fd) {
      first = readFrame(fd);
      sendAll(fd, serverFrame(0x89, "are you there"));
      pong = readFrame(fd);
      // The answer in three fragments, a ping between them.
      const std::string version = kVersion;
      // The text is cut at offsets 5 and 15. Only the first fragment carries opcode 1 and only the
      // last one FIN; the ping may stand between them because control frames can interrupt a
      // fragmented message.
      sendAll(fd, serverFrame(0x01, version.substr(0, 5)) + serverFrame(0x89, "2") +
                      serverFrame(0x00, version.substr(5, 10)) +
                      serverFrame(0x80, version.substr(15)));
      readFrame(fd);  // the second pong
      // Then the browser goes.
      sendAll(fd, serverFrame(0x88, "\x03\xE8"));
      // Reads on until the client lets go, so that the peer does not close the socket first.
      while (readFrame(fd).Opcode != -1) {
      }
    });
    const Outcome o = start(pump, dir, peer);
    EXPECT_NE(o.env, nullptr) << o.error;
  }
  EXPECT_EQ(first.Opcode, 1);
  EXPECT_TRUE(first.Masked);
  EXPECT_NE(first.Payload.find(R"("method":"Browser.getVersion")"), std::string::npos)
      << first.Payload;
  // 10 is the pong opcode, and a pong must carry the ping's own payload back.
  EXPECT_EQ(pong.Opcode, 10);
  EXPECT_TRUE(pong.Masked);
  EXPECT_EQ(pong.Payload, "are you there");
  pump.Drain();
}

TEST(CdpPortTransport, TheHandshakeAsksForTheAnnouncedPath) {
  test::UiPump pump;
  test::TempDir dir;
  // This Peer lives outside the inner block because its recorded request is read after Join. The
  // environment must end first: its Browser.close is what lets the script finish.
  Peer peer(ci::WebSocketAccept, [&](int fd) {
    readFrame(fd);
    sendAll(fd, serverFrame(0x81, kVersion));
    // Until the environment's end asks the browser to close.
    for (ClientFrame f; (f = readFrame(fd)).Opcode != -1;) {
      if (f.Payload.find("Browser.close") != std::string::npos) break;
    }
  });
  {
    const Outcome o = start(pump, dir, peer);
    EXPECT_NE(o.env, nullptr) << o.error;
  }
  pump.Drain();
  peer.Join();
  const std::string& r = peer.Request();
  EXPECT_TRUE(
      r.starts_with("GET /devtools/browser/0f3c9a52-7d1e-4b8a-9c6f-2e5d4a3b1c0d HTTP/1.1\r\n"))
      << r;
  EXPECT_NE(r.find("\r\nHost: 127.0.0.1:" + std::to_string(peer.Port()) + "\r\n"),
            std::string::npos)
      << r;
  EXPECT_NE(r.find("\r\nSec-WebSocket-Version: 13\r\n"), std::string::npos) << r;
  // Chromium checks the Origin header of a DevTools connection against an allowed list, so the
  // client sends none.
  EXPECT_EQ(r.find("Origin"), std::string::npos) << r;
}

TEST(CdpPortTransport, AHostileLengthEndsTheBrowser) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  // The s suffix keeps the NUL bytes inside these strings. The second length is 0x04000001, or
  // 67,108,865, one byte over 64 MiB. In the third, 0x82 is the mask bit plus length 2, and only a
  // client may mask. In the last, 0x09 is a ping without FIN.
  const Case cases[] = {
      {"2^62 bytes announced", "\x81\x7F\x40\x00\x00\x00\x00\x00\x00\x00{\"id\":1"s},
      {"past the limit", "\x81\x7F\x00\x00\x00\x00\x04\x00\x00\x01{"s},
      {"a masked frame", "\x81\x82\x01\x02\x03\x04zz"s},
      {"a fragmented ping", "\x09\x01p"s},
  };
  for (const Case& c : cases) {
    test::UiPump pump;
    test::TempDir dir;
    bool closed = false;
    {
      Peer peer(ci::WebSocketAccept, [&](int fd) {
        readFrame(fd);
        sendAll(fd, c.bytes);
        // Nothing more is read from it: the connection ends (the frames already sent aside).
        while (true) {
          const ClientFrame f = readFrame(fd);
          if (f.Opcode == -1) {
            closed = true;
            break;
          }
        }
      });
      const Outcome o = start(pump, dir, peer);
      EXPECT_EQ(o.env, nullptr) << c.name;
      // Only the common prefix is compared, since each case has a reason of its own.
      EXPECT_TRUE(o.error.starts_with("порт отладки: ")) << c.name << ": " << o.error;
    }
    EXPECT_TRUE(closed) << c.name;
    pump.Drain();
  }
}

TEST(CdpPortTransport, ACloseIsAnsweredAndIsTheBrowsersEnd) {
  test::UiPump pump;
  test::TempDir dir;
  ClientFrame answer;
  {
    Peer peer(ci::WebSocketAccept, [&](int fd) {
      readFrame(fd);
      // The payload is status code 1001, high byte first. It comes in place of the answer to the
      // first command, so no environment can result.
      sendAll(fd, serverFrame(0x88, "\x03\xE9"));
      answer = readFrame(fd);
    });
    const Outcome o = start(pump, dir, peer);
    EXPECT_EQ(o.env, nullptr);
    EXPECT_EQ(o.error, "браузер завершился");
  }
  EXPECT_EQ(answer.Opcode, 8);
  EXPECT_TRUE(answer.Masked);
  // The client's close repeats the status code it was sent.
  EXPECT_EQ(answer.Payload, "\x03\xE9");
  pump.Drain();
}

}  // namespace
}  // namespace quv::webview
