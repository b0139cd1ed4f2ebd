// A scriptable stand-in for the connection service's call, for tests of what uses it.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "ipc/protocol.hpp"

namespace quv::test {

class FakeService {
 public:
  // The answer to the next call: a response, or the call's failure.
  void Reply(Response r) {
    std::lock_guard lock(mu_);
    replies_.emplace_back(std::move(r));
  }
  void Fail() {
    std::lock_guard lock(mu_);
    replies_.emplace_back(std::unexpected(kServiceSilent));
  }
  // Calls without a scripted answer wait this long (or until their context ends), then fail.
  Clock::duration silence = Clock::duration::zero();
  // Answers calls that have no scripted answer; set before the service is used.
  std::function<std::expected<Response, std::string>(const Request&)> answer;

  std::vector<Request> Requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  // The deadline each call came with, in the order of Requests.
  std::vector<std::optional<Clock::time_point>> Deadlines() const {
    std::lock_guard lock(mu_);
    return deadlines_;
  }

  Service AsService() {
    return
        [this](const Context& ctx, const Request& request) -> std::expected<Response, std::string> {
          std::expected<Response, std::string> reply = std::unexpected(kServiceSilent);
          bool scripted = false;
          {
            std::lock_guard lock(mu_);
            requests_.push_back(request);
            deadlines_.push_back(ctx.Deadline());
            if (!replies_.empty()) {
              reply = std::move(replies_.front());
              replies_.pop_front();
              scripted = true;
            }
          }
          if (!scripted && answer) return answer(request);
          if (!scripted && silence > Clock::duration::zero()) ctx.Sleep(silence);
          return reply;
        };
  }

 private:
  mutable std::mutex mu_;
  std::deque<std::expected<Response, std::string>> replies_;
  std::vector<Request> requests_;
  std::vector<std::optional<Clock::time_point>> deadlines_;
};

}  // namespace quv::test
