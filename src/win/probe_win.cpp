#include "win/probe_win.hpp"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#define SECURITY_WIN32
#include <security.h>
#include <schannel.h>
// clang-format on

#include <cstdint>
#include <cstring>
#include <mutex>

#include "base/cleanup.hpp"
#include "base/tasks.hpp"
#include "base/url.hpp"
#include "win/error.hpp"
#include "win/handle.hpp"
#include "win/wide.hpp"

namespace quv::win {

namespace {

using namespace std::chrono_literals;

// Resolve and Dial both call this, possibly at once: call_once lets one caller start Winsock while
// the others wait. No WSACleanup follows, so Winsock stays up until the process ends.
void startWinsock() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}

// The code is a parameter because a failed non-blocking connect reports its error through
// SO_ERROR, not WSAGetLastError.
std::string socketError(const char* step, int code) {
  return std::string(step) + ": " + ErrorText(static_cast<std::uint32_t>(code));
}

// Waits until the socket is readable or writable, in short slices so that the context is
// honoured; false when the context ends first.
bool waitFor(SOCKET s, bool write, const Context& ctx) {
  while (!ctx.Done()) {
    // select overwrites the sets with its result, so they are filled again on each pass.
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    // Winsock reports a failed non-blocking connect in this set, not in the writable one; without
    // it a refused connection would be waited for until the context ended.
    fd_set fail;
    FD_ZERO(&fail);
    FD_SET(s, &fail);
    // 20,000 microseconds, so an ended context is noticed after about 20 ms.
    timeval slice{0, 20'000};
    const int n = select(0, write ? nullptr : &set, write ? &set : nullptr, &fail, &slice);
    if (n == SOCKET_ERROR) return false;
    // True may also mean that only the failure set fired: the caller learns the outcome from
    // SO_ERROR or from its next send or recv.
    if (n > 0) return true;
  }
  return false;
}

// The socket is non-blocking, so send may take only a part: if it takes 300 of 500 bytes, the
// pointer moves on by 300 and 200 remain. When the send buffer is full, the same bytes are tried
// again once the socket is writable.
bool sendAll(SOCKET s, const char* data, std::size_t size, const Context& ctx) {
  while (size > 0) {
    const int n = send(s, data, static_cast<int>(size), 0);
    if (n == SOCKET_ERROR) {
      if (WSAGetLastError() != WSAEWOULDBLOCK || !waitFor(s, true, ctx)) return false;
      continue;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Owns the connected socket. The credentials and the security context are locals of Handshake and
// are released when it returns.
class SchannelConn final : public ProbeConn {
 public:
  explicit SchannelConn(UniqueSocket s) : socket_(std::move(s)) {}

  std::expected<void, std::string> Handshake(const Context& ctx, const std::string& serverName,
                                             const std::vector<std::string>& alpn) override {
    // Certificates are not checked: the probe proves only that the far end speaks TLS.
    SCHANNEL_CRED cred{};
    cred.dwVersion = SCHANNEL_CRED_VERSION;
    cred.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
    CredHandle acquired;
    TimeStamp expiry;
    if (const SECURITY_STATUS st = AcquireCredentialsHandleW(
            nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND, nullptr, &cred,
            nullptr, nullptr, &acquired, &expiry);
        st != SEC_E_OK)
      return std::unexpected("нет TLS: " + ErrorText(static_cast<std::uint32_t>(st)));
    // Owned from here on, so each return below releases the credentials.
    const UniqueCredentials credentials(acquired);

    // ALPN list: one extension entry, each protocol as a length byte and its name.
    std::string list;
    for (const std::string& p : alpn) list += static_cast<char>(p.size()) + p;
    // Layout: total size, extension type, list size, list. For "h2" and "http/1.1" the list is 3 +
    // 9 = 12 bytes and the buffer 4 + 4 + 2 + 12 = 22; the first field then holds 18, as it does
    // not count itself, and the list size holds 12.
    std::string alpnBuffer(sizeof(unsigned long) + sizeof(SEC_APPLICATION_PROTOCOL_NEGOTIATION_EXT) +
                               sizeof(unsigned short) + list.size(),
                           '\0');
    {
      char* at = alpnBuffer.data();
      const unsigned long listsSize =
          static_cast<unsigned long>(alpnBuffer.size() - sizeof(unsigned long));
      std::memcpy(at, &listsSize, sizeof listsSize);
      at += sizeof listsSize;
      const SEC_APPLICATION_PROTOCOL_NEGOTIATION_EXT ext = SecApplicationProtocolNegotiationExt_ALPN;
      std::memcpy(at, &ext, sizeof ext);
      at += sizeof ext;
      const unsigned short listSize = static_cast<unsigned short>(list.size());
      std::memcpy(at, &listSize, sizeof listSize);
      at += sizeof listSize;
      std::memcpy(at, list.data(), list.size());
    }

    const std::wstring target = Wide(serverName);
    // ISC_REQ_ALLOCATE_MEMORY makes Schannel allocate each output token, which is why the loop
    // frees it with FreeContextBuffer.
    const DWORD want = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                       ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_MANUAL_CRED_VALIDATION;
    UniqueSecurityContext context;

    std::string received;
    // Bounds the exchange, so a peer that keeps it going without finishing ends in an error after
    // 64 rounds.
    for (int round = 0; round < 64; ++round) {
      const bool haveContext = static_cast<bool>(context);
      SecBuffer in[2]{};
      SecBufferDesc inDesc{SECBUFFER_VERSION, 0, in};
      // The first call has no server bytes yet and passes only the ALPN list. Later calls pass
      // what was received, plus an empty second buffer in which Schannel reports how many bytes it
      // left unused.
      if (!haveContext) {
        in[0] = {static_cast<unsigned long>(alpnBuffer.size()), SECBUFFER_APPLICATION_PROTOCOLS,
                 alpnBuffer.data()};
        inDesc.cBuffers = 1;
      } else {
        in[0] = {static_cast<unsigned long>(received.size()), SECBUFFER_TOKEN, received.data()};
        in[1] = {0, SECBUFFER_EMPTY, nullptr};
        inDesc.cBuffers = 2;
      }
      SecBuffer out{0, SECBUFFER_TOKEN, nullptr};
      SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &out};
      unsigned long attributes = 0;
      CredHandle cred = credentials.get();
      CtxtHandle current = context.get();
      CtxtHandle created;
      const SECURITY_STATUS st = InitializeSecurityContextW(
          &cred, haveContext ? &current : nullptr,
          haveContext ? nullptr : const_cast<wchar_t*>(target.c_str()), want, 0, 0, &inDesc, 0,
          haveContext ? nullptr : &created, &outDesc, &attributes, nullptr);
      // The handle is filled in by the first call only, and it is taken over only on a status that
      // leaves a context to continue or use.
      if (!haveContext &&
          (st == SEC_E_OK || st == SEC_I_CONTINUE_NEEDED || st == SEC_E_INCOMPLETE_MESSAGE))
        context.reset(created);
      // Sent before the status is examined: the step that completes the handshake may still
      // produce a token the server needs.
      if (out.pvBuffer) {
        const Cleanup release([&] { FreeContextBuffer(out.pvBuffer); });
        if (!sendAll(socket_.get(), static_cast<const char*>(out.pvBuffer), out.cbBuffer, ctx))
          return std::unexpected(socketError("отправка", WSAGetLastError()));
      }
      if (st == SEC_E_OK) return {};
      if (st == SEC_I_CONTINUE_NEEDED && haveContext && inDesc.cBuffers == 2) {
        // Keep what the last call did not take.
        if (in[1].BufferType == SECBUFFER_EXTRA && in[1].cbBuffer > 0) {
          // The unused bytes are the tail: with 3000 received and 800 left over, the text from
          // offset 2200 is kept. The next round starts without a read, since the tail may already
          // hold a whole message.
          received = received.substr(received.size() - in[1].cbBuffer);
          continue;
        }
        received.clear();
      } else if (st != SEC_I_CONTINUE_NEEDED && st != SEC_E_INCOMPLETE_MESSAGE) {
        return std::unexpected("рукопожатие TLS не удалось: " +
                               ErrorText(static_cast<std::uint32_t>(st)));
      }
      // After SEC_E_INCOMPLETE_MESSAGE the received bytes are still in place, and the new ones are
      // appended to complete them.
      if (!receiveMore(received, ctx)) return std::unexpected("рукопожатие TLS прервано");
    }
    return std::unexpected("рукопожатие TLS не кончилось");
  }

 private:
  // Appends at least one byte or returns false: on the peer's close, a socket error or the
  // context's end. It reads before it waits, so data already there costs no select.
  bool receiveMore(std::string& into, const Context& ctx) {
    char buf[16384];
    for (;;) {
      const int n = recv(socket_.get(), buf, sizeof buf, 0);
      if (n > 0) {
        into.append(buf, static_cast<std::size_t>(n));
        return true;
      }
      if (n == 0 || WSAGetLastError() != WSAEWOULDBLOCK) return false;
      if (!waitFor(socket_.get(), false, ctx)) return false;
    }
  }

  UniqueSocket socket_;
};

// "a.b.c.d:port" or "[v6]:port" into a socket address.
bool parseAddress(const std::string& address, sockaddr_storage& out, int& length) {
  std::string host;
  std::string port;
  if (address.starts_with("[")) {
    // For "[v6]:443" the "]:" is at 3: the host is the 2 characters from 1, and the port starts at
    // 5.
    const auto close = address.find("]:");
    if (close == std::string::npos) return false;
    host = address.substr(1, close - 1);
    port = address.substr(close + 2);
  } else {
    const auto colon = address.rfind(':');
    if (colon == std::string::npos) return false;
    host = address.substr(0, colon);
    port = address.substr(colon + 1);
  }
  const auto p = PortNumber(port);
  if (!p) return false;
  // Clears the fields that are not set below, such as the IPv6 scope and flow information.
  std::memset(&out, 0, sizeof out);
  auto* v4 = reinterpret_cast<sockaddr_in*>(&out);
  if (InetPtonW(AF_INET, Wide(host).c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<u_short>(*p));
    length = sizeof(sockaddr_in);
    return true;
  }
  // Parsed aside, because the family written to the result depends on whether the address is
  // IPv4-mapped.
  in6_addr a6{};
  if (InetPtonW(AF_INET6, Wide(host).c_str(), &a6) != 1) return false;
  if (IN6_IS_ADDR_V4MAPPED(&a6)) {
    // An IPv4-mapped literal names an IPv4 host: it is reached over IPv4. An IPv6 socket would
    // need dual-stack mode (Windows makes IPv6 sockets IPv6-only) and a working IPv6 stack.
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<u_short>(*p));
    // The last 4 of the 16 bytes hold the IPv4 address, already in network order; only the port
    // needs htons.
    std::memcpy(&v4->sin_addr, &a6.s6_addr[12], 4);
    length = sizeof(sockaddr_in);
    return true;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&out);
  v6->sin6_family = AF_INET6;
  v6->sin6_addr = a6;
  v6->sin6_port = htons(static_cast<u_short>(*p));
  length = sizeof(sockaddr_in6);
  return true;
}

}  // namespace

std::expected<std::vector<std::string>, std::string> WinDialer::Resolve(const Context& ctx,
                                                                        const std::string& host) {
  startWinsock();
  // The resolver cannot be interrupted: it runs as a task the probe stops waiting for.
  struct Shared {
    std::mutex mu;
    std::vector<std::string> answers;
    std::string error;
    Signal done;
  };
  auto shared = std::make_shared<Shared>();
  GoLeaf([shared, name = Wide(host)] {
    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    ADDRINFOW* list = nullptr;
    std::vector<std::string> answers;
    const int rc = GetAddrInfoW(name.c_str(), nullptr, &hints, &list);
    for (ADDRINFOW* a = list; rc == 0 && a; a = a->ai_next) {
      wchar_t text[INET6_ADDRSTRLEN] = {};
      const void* addr = a->ai_family == AF_INET
                             ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr)
                             : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr);
      if ((a->ai_family == AF_INET || a->ai_family == AF_INET6) &&
          InetNtopW(a->ai_family, addr, text, INET6_ADDRSTRLEN))
        answers.push_back(Narrow(text));
    }
    if (list) FreeAddrInfoW(list);
    {
      std::lock_guard lock(shared->mu);
      shared->answers = std::move(answers);
      if (rc != 0) shared->error = "имя не найдено: " + ErrorText(static_cast<std::uint32_t>(rc));
    }
    shared->done.Fire();
  });
  if (!shared->done.Wait(ctx)) return std::unexpected("время вышло");
  std::lock_guard lock(shared->mu);
  if (!shared->error.empty()) return std::unexpected(shared->error);
  return shared->answers;
}

std::expected<std::unique_ptr<ProbeConn>, std::string> WinDialer::Dial(
    const Context& ctx, const std::string& address) {
  startWinsock();
  sockaddr_storage addr;
  int length = 0;
  if (!parseAddress(address, addr, length)) return std::unexpected("неверный адрес: " + address);
  UniqueSocket s(socket(addr.ss_family, SOCK_STREAM, IPPROTO_TCP));
  if (!s) return std::unexpected(socketError("сокет", WSAGetLastError()));
  // Set before connect, so that connect returns at once and the wait can follow the context.
  // sendAll and receiveMore also depend on this mode.
  u_long nonBlocking = 1;
  ioctlsocket(s.get(), FIONBIO, &nonBlocking);
  if (connect(s.get(), reinterpret_cast<sockaddr*>(&addr), length) == SOCKET_ERROR) {
    if (const int e = WSAGetLastError(); e != WSAEWOULDBLOCK)
      return std::unexpected(socketError("соединение", e));
    if (!waitFor(s.get(), true, ctx)) return std::unexpected("время вышло");
    int error = 0;
    int size = sizeof error;
    // The wait ends on success and on failure alike; SO_ERROR tells which, with 0 for a connected
    // socket.
    getsockopt(s.get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size);
    if (error != 0) return std::unexpected(socketError("соединение", error));
  }
  return std::make_unique<SchannelConn>(std::move(s));
}

}  // namespace quv::win
