// A scripted network for the Dialer seam: names resolve from a table, each address answers as
// scripted (or as `Otherwise` does), and every resolve, dial and handshake is recorded. Probes
// run on task threads, so the script and the record are behind one mutex; the script may be
// changed while probes run (the network going off and on).
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "setup/probe.hpp"

namespace quv::test {

class FakeDialer final : public Dialer {
 public:
  enum class Tls { kSpeaks, kNotTls, kSilent };  // kSilent: the handshake waits out its context
  // How one address ("a.b.c.d:port", "[v6]:port") answers a dial.
  struct Answer {
    bool refuses = false;
    std::chrono::milliseconds connectTime{0};  // the dial's context cuts it short
    Tls tls = Tls::kSpeaks;
    // A real connection in place of the fake one (the dial's bookkeeping still happens).
    std::function<std::expected<std::unique_ptr<ProbeConn>, std::string>()> open{};
  };
  struct Handshake {
    std::string serverName;
    std::vector<std::string> alpn;
  };

  // The resolver's answer for host; a host without one does not resolve.
  void Name(const std::string& host, std::vector<std::string> addresses) {
    std::lock_guard lock(mu_);
    names_[host] = std::move(addresses);
  }
  void Script(const std::string& address, Answer answer) {
    std::lock_guard lock(mu_);
    answers_[address] = std::move(answer);
  }
  // How every address without a script of its own answers.
  void Otherwise(Answer answer) {
    std::lock_guard lock(mu_);
    otherwise_ = std::move(answer);
  }
  // Without the network nothing resolves and no dial is answered; the script stays.
  void SetNetwork(bool up) {
    std::lock_guard lock(mu_);
    up_ = up;
  }

  int Dials() const {
    std::lock_guard lock(mu_);
    return static_cast<int>(dialled_.size());
  }
  std::vector<std::string> Resolved() const {
    std::lock_guard lock(mu_);
    return resolved_;
  }
  std::vector<std::string> Dialled() const {
    std::lock_guard lock(mu_);
    return dialled_;
  }
  // What was left of each dial's context (dials without a deadline are not listed).
  std::vector<Clock::duration> DialLimits() const {
    std::lock_guard lock(mu_);
    return limits_;
  }
  std::vector<Handshake> Handshakes() const {
    std::lock_guard lock(mu_);
    return handshakes_;
  }

  std::expected<std::vector<std::string>, std::string> Resolve(const Context&,
                                                               const std::string& host) override {
    std::lock_guard lock(mu_);
    resolved_.push_back(host);
    if (!up_) return std::unexpected("no network");
    const auto it = names_.find(host);
    if (it == names_.end()) return std::unexpected("no such host");
    return it->second;
  }

  std::expected<std::unique_ptr<ProbeConn>, std::string> Dial(
      const Context& ctx, const std::string& address) override {
    Answer answer;
    {
      std::lock_guard lock(mu_);
      dialled_.push_back(address);
      if (const auto left = ctx.Remaining()) limits_.push_back(*left);
      if (!up_) return std::unexpected("unreachable");
      const auto it = answers_.find(address);
      answer = it != answers_.end() ? it->second : otherwise_;
    }
    if (answer.connectTime.count() > 0 && !ctx.Sleep(answer.connectTime))
      return std::unexpected("timed out");
    if (answer.refuses) return std::unexpected("connection refused");
    if (answer.open) return answer.open();
    return std::make_unique<Conn>(*this, answer.tls);
  }

 private:
  struct Conn final : ProbeConn {
    Conn(FakeDialer& d, Tls tls) : d(d), tls(tls) {}
    std::expected<void, std::string> Handshake(const Context& ctx, const std::string& name,
                                               const std::vector<std::string>& alpn) override {
      {
        std::lock_guard lock(d.mu_);
        d.handshakes_.push_back({name, alpn});
      }
      if (tls == Tls::kSilent) {
        ctx.Sleep(std::chrono::hours(1));
        return std::unexpected("timed out");
      }
      if (tls == Tls::kNotTls) return std::unexpected("not TLS");
      return {};
    }
    FakeDialer& d;
    Tls tls;
  };

  mutable std::mutex mu_;
  std::map<std::string, std::vector<std::string>> names_;
  std::map<std::string, Answer> answers_;
  Answer otherwise_;
  bool up_ = true;
  std::vector<std::string> resolved_, dialled_;
  std::vector<Clock::duration> limits_;
  std::vector<Handshake> handshakes_;
};

}  // namespace quv::test
