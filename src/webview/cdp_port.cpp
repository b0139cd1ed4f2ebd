// The port transport: the browser listens on a loopback port of its own choosing
// (--remote-debugging-port=0) and names it in its profile's DevToolsActivePort; the protocol runs
// over a WebSocket client on 127.0.0.1. POSIX and Windows (Winsock, CreateProcessW: under Wine a
// Z:\ path starts a Linux browser, which gets no pipe handles of a Windows process).
//
// Two threads: the reader connects (after the file appears), shakes hands and reads frames; the
// writer sends what Write queued, with blocking sends that never hold a lock. Stop shuts the
// socket down, which wakes a reader blocked in recv.
#ifdef _WIN32
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "base/crypto.hpp"
#include "base/files.hpp"
#include "base/text.hpp"
#include "webview/cdp_transport.hpp"

namespace quv::webview {

namespace ci = cdp_internal;
using namespace std::chrono_literals;

namespace {

// How long the browser may take to announce its port, and to answer the handshake.
constexpr auto kAnnounceLimit = 30s;
constexpr auto kAnnouncePoll = 10ms;
constexpr auto kHandshakeLimit = 10s;
// The file is a line and a path; anything longer is not the browser's.
constexpr std::size_t kActivePortFileLimit = 256;

// --- The platform's sockets and processes ----------------------------------------------------

#ifdef _WIN32
using Sock = SOCKET;
constexpr Sock kNoSock = INVALID_SOCKET;

bool startWinsock() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}
void closeSock(Sock s) {
  ::closesocket(s);
}
void shutdownSock(Sock s) {
  ::shutdown(s, SD_BOTH);
}
int sendSome(Sock s, const char* p, std::size_t n) {
  return ::send(s, p, static_cast<int>(std::min<std::size_t>(n, 1 << 20)), 0);
}
int recvSome(Sock s, char* p, std::size_t n) {
  return ::recv(s, p, static_cast<int>(n), 0);
}
bool interrupted() {
  return false;
}
#else
using Sock = int;
constexpr Sock kNoSock = -1;

bool startWinsock() {
  return true;
}
void closeSock(Sock s) {
  ::close(s);
}
void shutdownSock(Sock s) {
  ::shutdown(s, SHUT_RDWR);
}
ssize_t sendSome(Sock s, const char* p, std::size_t n) {
  return ::send(s, p, n, MSG_NOSIGNAL);
}
ssize_t recvSome(Sock s, char* p, std::size_t n) {
  return ::recv(s, p, n, 0);
}
bool interrupted() {
  return errno == EINTR;
}
#endif

// A TCP connection to 127.0.0.1 only: the port is the browser's, on this computer.
Sock connectLoopback(int port) {
  if (!startWinsock()) return kNoSock;
#ifdef _WIN32
  Sock s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
#else
  Sock s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
#endif
  if (s == kNoSock) return kNoSock;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    closeSock(s);
    return kNoSock;
  }
  // Commands are small and answered one by one: no waiting for more to fill a segment.
  int one = 1;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  return s;
}

// Receives wait at most this long (0: for ever).
void setReceiveLimit(Sock s, std::chrono::milliseconds limit) {
#ifdef _WIN32
  const DWORD ms = static_cast<DWORD>(limit.count());
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
#else
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>(limit.count() % 1000 * 1000);
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
#endif
}

bool sendAll(Sock s, std::string_view bytes) {
  while (!bytes.empty()) {
    const auto n = sendSome(s, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && interrupted()) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

// The browser process. On Windows under Wine a Linux child has no process handle: it cannot be
// waited for or ended from here, only asked over the protocol.
class Process {
 public:
#ifdef _WIN32
  explicit Process(HANDLE h, DWORD id) : handle_(h), id_(id) {}
  ~Process() {
    if (handle_) ::CloseHandle(handle_);
  }
  bool Known() const {
    return handle_ != nullptr;
  }
  bool Alive() {
    return !handle_ || ::WaitForSingleObject(handle_, 0) == WAIT_TIMEOUT;
  }
  void Kill() {
    if (handle_) ::TerminateProcess(handle_, 1);
  }
  void Reap() {
    if (!handle_) return;
    if (::WaitForSingleObject(handle_, 5000) != WAIT_OBJECT_0) {
      ::TerminateProcess(handle_, 1);
      ::WaitForSingleObject(handle_, 5000);
    }
  }
  std::string Name() const {
    return id_ ? std::to_string(id_) : "(Linux)";
  }

 private:
  HANDLE handle_;
  DWORD id_;
#else
  explicit Process(pid_t pid) : pid_(pid) {}
  bool Known() const {
    return true;
  }
  bool Alive() {
    if (exited_) return false;
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) exited_ = true;
    return !exited_;
  }
  void Kill() {
    if (!exited_) ::kill(-pid_, SIGKILL);
  }
  void Reap() {
    for (int i = 0; i < 500 && Alive(); ++i) std::this_thread::sleep_for(10ms);
    if (!exited_) {
      Kill();
      ::waitpid(pid_, nullptr, 0);
      exited_ = true;
    }
  }
  std::string Name() const {
    return std::to_string(pid_);
  }

 private:
  pid_t pid_;
  std::atomic<bool> exited_{false};  // the reader polls while the UI thread may kill
#endif
};

// The announced port, once the file is whole; nothing while it is missing or being written.
std::optional<ci::ActivePort> readAnnouncement(const std::string& file) {
#ifdef _WIN32
  auto text = ReadFile(file, kActivePortFileLimit);
  if (!text) return std::nullopt;
  return ci::ReadActivePort(*text);
#else
  // Never through a link, and only a file of this user's: the profile is ours, and what names
  // the port decides where every command goes.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::string text(kActivePortFileLimit, '\0');
  ssize_t n = -1;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
    n = ::read(fd, text.data(), text.size());
  ::close(fd);
  if (n <= 0) return std::nullopt;
  text.resize(static_cast<std::size_t>(n));
  return ci::ReadActivePort(text);
#endif
}

class PortTransport final : public CdpTransport {
 public:
  PortTransport(std::unique_ptr<Process> process, std::string announcement)
      : process_(std::move(process)), announcement_(std::move(announcement)) {}
  ~PortTransport() override { Stop(); }

  void Run(TransportSink sink) override {
    sink_ = std::move(sink);
    reader_ = std::thread([this] { read(); });
    writer_ = std::thread([this] { write(); });
  }

  void Write(std::string message) override {
    std::lock_guard lock(mu_);
    if (gone_ || stop_) return;
    outbox_ += ci::ClientFrame(ci::Opcode::Text, message, maskLocked());
    cv_.notify_all();
  }

  void Kill() override {
    if (process_->Known()) {
      process_->Kill();
      return;
    }
    // No handle to end it by (a Linux browser under Wine): it is crashed over the protocol, and
    // this side lets go of it at once.
    std::string frame;
    {
      std::lock_guard lock(mu_);
      if (gone_ || sock_ == kNoSock) return;
      frame = ci::ClientFrame(ci::Opcode::Text, R"({"id":0,"method":"Browser.crash","params":{}})",
                              maskLocked());
    }
    sendBetweenFrames(frame);
    std::lock_guard lock(mu_);
    shutdownSock(sock_);
  }

  void Stop() override {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
      if (sock_ != kNoSock) shutdownSock(sock_);
      cv_.notify_all();
    }
    if (reader_.joinable()) reader_.join();
    if (writer_.joinable()) writer_.join();
    if (sock_ != kNoSock) {
      closeSock(sock_);
      sock_ = kNoSock;
    }
    if (!reaped_) {
      process_->Reap();
      reaped_ = true;
    }
  }

  std::string Name() const override { return process_->Name(); }
  std::string BrowserSide(const std::string& path) const override;

 private:
  std::array<std::uint8_t, 4> maskLocked() {
    const std::uint32_t m = static_cast<std::uint32_t>(random_());
    return {static_cast<std::uint8_t>(m), static_cast<std::uint8_t>(m >> 8),
            static_cast<std::uint8_t>(m >> 16), static_cast<std::uint8_t>(m >> 24)};
  }
  void read();
  void write();
  // A frame of the reader's or of Kill's, never inside one the writer is sending; left out when
  // the writer is in the middle of one (the connection ends right after anyway).
  void sendBetweenFrames(const std::string& frame) {
    std::unique_lock sending(sendMu_, std::try_to_lock);
    if (sending.owns_lock()) sendAll(sock_, frame);
  }
  std::string connect(std::string& early);
  void end(const std::string& why) {
    {
      std::lock_guard lock(mu_);
      if (gone_) return;
      gone_ = true;
      outbox_.clear();
      if (sock_ != kNoSock) shutdownSock(sock_);
      cv_.notify_all();
    }
    sink_.Gone(why);
  }
  bool stopping() {
    std::lock_guard lock(mu_);
    return stop_;
  }

  std::unique_ptr<Process> process_;
  const std::string announcement_;  // the DevToolsActivePort file
  TransportSink sink_;
  std::thread reader_, writer_;
  bool reaped_ = false;

  std::mutex sendMu_;  // held while bytes go out, and only then; never taken under mu_
  std::mutex mu_;
  std::condition_variable cv_;
  Sock sock_ = kNoSock;  // guarded by mu_ (set once, by the reader), as is everything below
  std::string outbox_;   // frames not sent yet
  bool connected_ = false, gone_ = false, stop_ = false, pongWaiting_ = false;
  std::mt19937 random_{std::random_device{}()};
};

// Waits for the announcement, connects and shakes hands; what went wrong, or "" with the socket
// set and the bytes that came after the handshake's head in early.
std::string PortTransport::connect(std::string& early) {
  const auto deadline = std::chrono::steady_clock::now() + kAnnounceLimit;
  std::optional<ci::ActivePort> port;
  while (!(port = readAnnouncement(announcement_))) {
    if (stopping()) return "остановлен";
    if (!process_->Alive()) return "браузер завершился, не открыв порт отладки";
    if (std::chrono::steady_clock::now() >= deadline) return "браузер не открыл порт отладки";
    std::this_thread::sleep_for(kAnnouncePoll);
  }
  const Sock s = connectLoopback(port->Port);
  if (s == kNoSock) return fmt::format("порт отладки {} не отвечает", port->Port);
  {
    std::lock_guard lock(mu_);
    sock_ = s;
    if (stop_) return "остановлен";
  }
  std::string key(16, '\0');
  {
    std::random_device device;
    for (char& c : key) c = static_cast<char>(device());
  }
  key = Base64Encode(key);
  // Whoever listens there answers within the limit, or is no browser to wait for.
  setReceiveLimit(s, kHandshakeLimit);
  if (!sendAll(s, ci::HandshakeRequest(port->Port, port->Path, key))) return "рукопожатие не ушло";
  std::string received;
  char buffer[4096];
  while (true) {
    const auto n = recvSome(s, buffer, sizeof buffer);
    if (n < 0 && interrupted()) continue;
    if (n <= 0) return "порт отладки не ответил на рукопожатие";
    received.append(buffer, static_cast<std::size_t>(n));
    const ci::Handshake h = ci::ReadHandshake(received, key);
    if (h.What == ci::Handshake::State::Bad) return "рукопожатие: " + h.Error;
    if (h.What == ci::Handshake::State::Ok) {
      setReceiveLimit(s, 0ms);
      early = received.substr(h.Consumed);
      return "";
    }
  }
}

void PortTransport::read() {
  std::string early;
  const std::string failed = connect(early);
  if (!failed.empty()) {
    end(failed);
    return;
  }
  {
    std::lock_guard lock(mu_);
    connected_ = true;
    cv_.notify_all();
  }
  ci::FrameReader frames;
  std::string buffer(1 << 20, '\0');
  std::string_view bytes = early;
  while (true) {
    for (ci::FrameReader::Event& e : frames.Feed(bytes)) {
      using Kind = ci::FrameReader::Event::Kind;
      switch (e.What) {
        case Kind::Message: sink_.Message(e.Data); break;
        case Kind::Ping: {
          // Only the latest ping needs its pong: a peer that pings without reading never makes
          // pongs pile up here.
          std::lock_guard lock(mu_);
          if (!gone_ && !pongWaiting_) {
            outbox_ += ci::ClientFrame(ci::Opcode::Pong, e.Data, maskLocked());
            pongWaiting_ = true;
            cv_.notify_all();
          }
          break;
        }
        case Kind::Pong: break;
        case Kind::Close: {
          // Answered with its status code, then the connection is over.
          std::string frame;
          {
            std::lock_guard lock(mu_);
            frame = ci::ClientFrame(ci::Opcode::Close,
                                    e.Data.size() >= 2 ? e.Data.substr(0, 2) : "", maskLocked());
          }
          sendBetweenFrames(frame);
          end("");
          return;
        }
        case Kind::Error:
          // A peer that breaks the protocol is no browser to go on with.
          process_->Kill();
          end("порт отладки: " + e.Data);
          return;
      }
    }
    const auto n = recvSome(sock_, buffer.data(), buffer.size());
    if (n < 0 && interrupted()) {
      bytes = {};
      continue;
    }
    if (n <= 0) {
      end("");
      return;
    }
    bytes = std::string_view(buffer.data(), static_cast<std::size_t>(n));
  }
}

void PortTransport::write() {
  while (true) {
    // Outside the lock: the tick may send (and so Write).
    const int wait = sink_.Tick ? sink_.Tick() : -1;
    std::string bytes;
    {
      std::unique_lock lock(mu_);
      auto ready = [&] { return stop_ || gone_ || (connected_ && !outbox_.empty()); };
      if (wait < 0)
        cv_.wait(lock, ready);
      else
        cv_.wait_for(lock, std::chrono::milliseconds(wait), ready);
      if (stop_ || gone_) return;
      if (!connected_ || outbox_.empty()) continue;
      bytes.swap(outbox_);
      pongWaiting_ = false;
    }
    bool sent;
    {
      std::lock_guard sending(sendMu_);
      sent = sendAll(sock_, bytes);
    }
    if (!sent) {
      std::lock_guard lock(mu_);
      shutdownSock(sock_);  // the reader sees the end and tells
      return;
    }
  }
}

std::string browserDir(const std::string& dir) {
#ifdef _WIN32
  // Under Wine the browser is a Linux program: it takes the profile by its Unix path.
  using UnixName = char*(__cdecl*)(const wchar_t*);
  auto unixName = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!unixName) return dir;
  const std::u16string wide = Utf8ToUtf16(dir);
  char* name = unixName(reinterpret_cast<const wchar_t*>(wide.c_str()));
  if (!name) return dir;
  std::string result = name;
  ::HeapFree(::GetProcessHeap(), 0, name);
  return result;
#else
  return dir;
#endif
}

std::string PortTransport::BrowserSide(const std::string& path) const {
  return browserDir(path);
}

// The profile is this program's own, so that nobody else can put an announcement there.
std::string checkProfile(const std::string& dir) {
#ifdef _WIN32
  (void)dir;
  return "";
#else
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return dir + ": не папка";
  if (st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return dir + ": папка профиля не только этого пользователя";
  return "";
#endif
}

}  // namespace

std::expected<std::unique_ptr<CdpTransport>, EnvError> StartPortTransport(const Launch& launch) {
  if (auto bad = checkProfile(launch.Dir); !bad.empty()) return std::unexpected(bad);
  // An announcement left by an earlier browser names a port that anyone may hold by now.
  const std::string announcement = JoinPath(launch.Dir, ci::kActivePortFile);
  std::error_code ec;
  std::filesystem::remove(PathFromUtf8(announcement), ec);
  if (ec ||
      std::filesystem::exists(std::filesystem::symlink_status(PathFromUtf8(announcement), ec)))
    return std::unexpected(fmt::format("{}: не удалить", announcement));
#ifdef _WIN32
  const std::u16string app = Utf8ToUtf16(launch.Path);
  const auto* appW = reinterpret_cast<const wchar_t*>(app.c_str());
  if (::GetFileAttributesW(appW) == INVALID_FILE_ATTRIBUTES) return std::unexpected(NoRuntime());
  std::vector<std::string> args =
      ci::BrowserArguments(browserDir(launch.Dir), launch.Arguments, ci::Link::Port);
  args.insert(args.end(), launch.Extra.begin(), launch.Extra.end());
  std::string line = "\"" + launch.Path + "\"";
  for (const std::string& a : args) line += " " + WindowsArg(a);
  std::u16string wline = Utf8ToUtf16(line);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(appW, reinterpret_cast<wchar_t*>(wline.data()), nullptr, nullptr, FALSE,
                        CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi)) {
    const DWORD err = ::GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND)
      return std::unexpected(NoRuntime());
    return std::unexpected(fmt::format("{}: ошибка {}", launch.Path, err));
  }
  // A Linux program started by Wine comes without handles (the thread's is not even cleared).
  if (pi.hProcess && pi.hThread) ::CloseHandle(pi.hThread);
  auto process = std::make_unique<Process>(pi.hProcess, pi.dwProcessId);
#else
  auto pid = SpawnBrowser(launch, ci::Link::Port, {});
  if (!pid) return std::unexpected(pid.error());
  auto process = std::make_unique<Process>(*pid);
#endif
  return std::make_unique<PortTransport>(std::move(process), announcement);
}

}  // namespace quv::webview
