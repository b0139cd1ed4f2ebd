#include "win/probe_win.hpp"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#define SECURITY_WIN32
#include <security.h>
#include <schannel.h>
// clang-format on

#include <cstring>
#include <mutex>

#include "base/tasks.hpp"
#include "win/wide.hpp"

namespace quv::win {

namespace {

using namespace std::chrono_literals;

void startWinsock() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}

std::string wsaError(const char* step) {
  return std::string(step) + ": ошибка сокета " + std::to_string(WSAGetLastError());
}

// Waits until the socket is readable or writable, in short slices so that the context is
// honoured; false when the context ends first.
bool waitFor(SOCKET s, bool write, const Context& ctx) {
  while (!ctx.Done()) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    fd_set fail;
    FD_ZERO(&fail);
    FD_SET(s, &fail);
    timeval slice{0, 20'000};
    const int n = select(0, write ? nullptr : &set, write ? &set : nullptr, &fail, &slice);
    if (n == SOCKET_ERROR) return false;
    if (n > 0) return true;
  }
  return false;
}

class Socket {
 public:
  explicit Socket(SOCKET s) : s_(s) {}
  ~Socket() {
    if (s_ != INVALID_SOCKET) closesocket(s_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  SOCKET get() const { return s_; }

 private:
  SOCKET s_;
};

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

class SchannelConn final : public ProbeConn {
 public:
  explicit SchannelConn(SOCKET s) : socket_(s) {}

  std::expected<void, std::string> Handshake(const Context& ctx, const std::string& serverName,
                                             const std::vector<std::string>& alpn) override {
    // Certificates are not checked: the probe proves only that the far end speaks TLS.
    SCHANNEL_CRED cred{};
    cred.dwVersion = SCHANNEL_CRED_VERSION;
    cred.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
    CredHandle credHandle;
    TimeStamp expiry;
    if (AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W),
                                  SECPKG_CRED_OUTBOUND, nullptr, &cred, nullptr, nullptr,
                                  &credHandle, &expiry) != SEC_E_OK)
      return std::unexpected("нет TLS");
    struct CredRelease {
      CredHandle* h;
      ~CredRelease() { FreeCredentialsHandle(h); }
    } credRelease{&credHandle};

    // ALPN list: one extension entry, each protocol as a length byte and its name.
    std::string list;
    for (const std::string& p : alpn) list += static_cast<char>(p.size()) + p;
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
    const DWORD want = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                       ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_MANUAL_CRED_VALIDATION;
    CtxtHandle context;
    bool haveContext = false;
    struct ContextRelease {
      CtxtHandle* h;
      bool* have;
      ~ContextRelease() {
        if (*have) DeleteSecurityContext(h);
      }
    } contextRelease{&context, &haveContext};

    std::string received;
    for (int round = 0; round < 64; ++round) {
      SecBuffer in[2]{};
      SecBufferDesc inDesc{SECBUFFER_VERSION, 0, in};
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
      const SECURITY_STATUS st = InitializeSecurityContextW(
          &credHandle, haveContext ? &context : nullptr,
          haveContext ? nullptr : const_cast<wchar_t*>(target.c_str()), want, 0, 0, &inDesc, 0,
          haveContext ? nullptr : &context, &outDesc, &attributes, nullptr);
      haveContext = haveContext || st == SEC_E_OK || st == SEC_I_CONTINUE_NEEDED ||
                    st == SEC_E_INCOMPLETE_MESSAGE;
      if (out.pvBuffer) {
        const bool sent = sendAll(socket_.get(), static_cast<const char*>(out.pvBuffer),
                                  out.cbBuffer, ctx);
        FreeContextBuffer(out.pvBuffer);
        if (!sent) return std::unexpected(wsaError("отправка"));
      }
      if (st == SEC_E_OK) return {};
      if (st == SEC_I_CONTINUE_NEEDED && haveContext && inDesc.cBuffers == 2) {
        // Keep what the last call did not take.
        if (in[1].BufferType == SECBUFFER_EXTRA && in[1].cbBuffer > 0) {
          received = received.substr(received.size() - in[1].cbBuffer);
          continue;
        }
        received.clear();
      } else if (st != SEC_I_CONTINUE_NEEDED && st != SEC_E_INCOMPLETE_MESSAGE) {
        return std::unexpected("рукопожатие TLS не удалось");
      }
      if (!receiveMore(received, ctx)) return std::unexpected("рукопожатие TLS прервано");
    }
    return std::unexpected("рукопожатие TLS не кончилось");
  }

 private:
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

  Socket socket_;
};

// "a.b.c.d:port" or "[v6]:port" into a socket address.
bool parseAddress(const std::string& address, sockaddr_storage& out, int& length) {
  std::string host;
  std::string port;
  if (address.starts_with("[")) {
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
  const int p = std::atoi(port.c_str());
  if (p <= 0 || p > 65535) return false;
  std::memset(&out, 0, sizeof out);
  auto* v4 = reinterpret_cast<sockaddr_in*>(&out);
  if (InetPtonW(AF_INET, Wide(host).c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<u_short>(p));
    length = sizeof(sockaddr_in);
    return true;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&out);
  if (InetPtonW(AF_INET6, Wide(host).c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<u_short>(p));
    length = sizeof(sockaddr_in6);
    return true;
  }
  return false;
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
  Go([shared, name = Wide(host)] {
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
      if (rc != 0) shared->error = "имя не найдено: ошибка " + std::to_string(rc);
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
  const SOCKET s = socket(addr.ss_family, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return std::unexpected(wsaError("сокет"));
  auto conn = std::make_unique<SchannelConn>(s);
  u_long nonBlocking = 1;
  ioctlsocket(s, FIONBIO, &nonBlocking);
  if (connect(s, reinterpret_cast<sockaddr*>(&addr), length) == SOCKET_ERROR) {
    if (WSAGetLastError() != WSAEWOULDBLOCK) return std::unexpected(wsaError("соединение"));
    if (!waitFor(s, true, ctx)) return std::unexpected("время вышло");
    int error = 0;
    int size = sizeof error;
    getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size);
    if (error != 0) return std::unexpected("соединение: ошибка сокета " + std::to_string(error));
  }
  return conn;
}

}  // namespace quv::win
