// The debugging pipe (POSIX): the browser reads its commands from fd 3 and writes its answers and
// events to fd 4, each message ended by a NUL byte. One I/O thread polls both and a wake pipe.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/cleanup.hpp"
#include "webview/cdp_transport.hpp"

extern char** environ;

namespace quv::webview {

namespace ci = cdp_internal;

namespace {

// A pipe or process descriptor closed on every way out.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

std::string errnoText(const char* what, int err) {
  return fmt::format("{}: {}", what, std::strerror(err));
}

std::expected<std::pair<Fd, Fd>, std::string> makePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errnoText("pipe2", errno));
  return std::pair{Fd(fds[0]), Fd(fds[1])};
}

class PipeTransport final : public CdpTransport {
 public:
  PipeTransport(pid_t pid, Fd commands, Fd replies, Fd wakeRead, Fd wakeWrite)
      : pid_(pid),
        commands_(std::move(commands)),
        replies_(std::move(replies)),
        wakeRead_(std::move(wakeRead)),
        wakeWrite_(std::move(wakeWrite)) {}
  ~PipeTransport() override { Stop(); }

  void Run(TransportSink sink) override {
    sink_ = std::move(sink);
    io_ = std::thread([this] { run(); });
  }

  void Write(std::string message) override {
    {
      std::lock_guard lock(mu_);
      if (gone_) return;
      outbox_ += message;
      outbox_ += '\0';
    }
    wake();
  }

  void Kill() override {
    if (pid_ > 0) ::kill(-pid_, SIGKILL);
  }

  void Stop() override {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    wake();
    if (io_.joinable()) io_.join();
    if (pid_ > 0) {
      // The browser has closed its end of the pipe (or was killed); its exit follows at once.
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

  std::string Name() const override { return std::to_string(pid_); }

 private:
  void wake() {
    const char byte = 1;
    [[maybe_unused]] auto n = ::write(wakeWrite_.get(), &byte, 1);
  }
  void run();
  void writeSome();
  void end(const std::string& why) {
    {
      std::lock_guard lock(mu_);
      gone_ = true;
      outbox_.clear();
    }
    sink_.Gone(why);
  }

  pid_t pid_;
  Fd commands_, replies_, wakeRead_, wakeWrite_;
  TransportSink sink_;
  std::thread io_;
  std::mutex mu_;
  std::string outbox_;  // guarded by mu_, as are the flags
  bool stop_ = false, gone_ = false;
};

void PipeTransport::writeSome() {
  // The command pipe is non-blocking, so this write under the lock never waits on the browser.
  std::lock_guard lock(mu_);
  while (!outbox_.empty()) {
    const ssize_t n = ::write(commands_.get(), outbox_.data(), outbox_.size());
    if (n > 0) {
      outbox_.erase(0, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) outbox_.clear();  // the browser is gone; the read side tells
    break;
  }
}

void PipeTransport::run() {
  // SIGPIPE for a write to a browser that died would end the whole program: this thread, the
  // only writer, takes EPIPE instead.
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);

  ci::FrameSplitter splitter;
  std::string buffer(1 << 20, '\0');
  bool eof = false;
  while (true) {
    bool wantWrite;
    {
      std::lock_guard lock(mu_);
      if (stop_) break;
      wantWrite = !outbox_.empty();
    }
    pollfd fds[3] = {{wakeRead_.get(), POLLIN, 0},
                     {eof ? -1 : replies_.get(), POLLIN, 0},
                     {wantWrite && !eof ? commands_.get() : -1, POLLOUT, 0}};
    if (::poll(fds, 3, eof ? -1 : sink_.Tick()) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents) {
      char drain[64];
      while (::read(wakeRead_.get(), drain, sizeof drain) > 0) {
      }
    }
    if (fds[2].revents) writeSome();
    if (fds[1].revents) {
      const ssize_t n = ::read(replies_.get(), buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        eof = true;
        end("");
        continue;
      }
      for (std::string& text : splitter.Feed({buffer.data(), static_cast<std::size_t>(n)})) {
        sink_.Message(text);
      }
      if (splitter.Broken()) {
        // A browser that sends a message past every limit is broken: it ends here.
        eof = true;
        Kill();
        end("сообщение браузера длиннее предела");
      }
    }
  }
  // A SIGPIPE raised meanwhile stays pending on this thread, which is ending.
}

}  // namespace

std::expected<int, EnvError> SpawnBrowser(const Launch& launch, ci::Link link,
                                          const std::vector<std::pair<int, int>>& fds) {
  std::vector<std::string> argv = ci::BrowserArguments(launch.Dir, launch.Arguments, link);
  argv.insert(argv.end(), launch.Extra.begin(), launch.Extra.end());
  argv.insert(argv.begin(), launch.Path);
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  const std::string logPath = launch.Dir + "/browser.log";

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  Cleanup release([&] {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  });
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  for (auto [fd, place] : fds) posix_spawn_file_actions_adddup2(&actions, fd, place);
  // A group of its own: the whole browser (its helper processes too) can be killed at once.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  pid_t pid = -1;
  const int err = ::posix_spawnp(&pid, launch.Path.c_str(), &actions, &attr, cargv.data(), environ);
  if (err == ENOENT) return std::unexpected(NoRuntime());
  if (err != 0) return std::unexpected(errnoText(launch.Path.c_str(), err));
  return pid;
}

std::expected<std::unique_ptr<CdpTransport>, EnvError> StartPipeTransport(const Launch& launch) {
  auto commands = makePipe();  // the browser reads its commands from fd 3
  auto replies = makePipe();   // and writes its answers and events to fd 4
  auto wake = makePipe();
  if (!commands) return std::unexpected(commands.error());
  if (!replies) return std::unexpected(replies.error());
  if (!wake) return std::unexpected(wake.error());
  // The child's ends are moved above 4 first, so that placing them on 3 and 4 never turns one
  // into the other.
  Fd childRead(::fcntl(commands->first.get(), F_DUPFD_CLOEXEC, 10));
  Fd childWrite(::fcntl(replies->second.get(), F_DUPFD_CLOEXEC, 10));
  commands->first.reset();
  replies->second.reset();
  if (childRead.get() < 0 || childWrite.get() < 0)
    return std::unexpected(errnoText("fcntl", errno));

  auto pid = SpawnBrowser(launch, ci::Link::Pipe, {{childRead.get(), 3}, {childWrite.get(), 4}});
  if (!pid) return std::unexpected(pid.error());
  for (int fd : {commands->second.get(), wake->first.get(), wake->second.get()}) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  return std::make_unique<PipeTransport>(*pid, std::move(commands->second),
                                         std::move(replies->first), std::move(wake->first),
                                         std::move(wake->second));
}

}  // namespace quv::webview
