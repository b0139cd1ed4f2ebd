#include "standin.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <set>

#include "base/crypto.hpp"
#include "base/json.hpp"

namespace quv::standin {

namespace {

using Checker = std::function<std::optional<std::string>(const Json&)>;

// Reads the members of one scenario object; an unknown or mistyped member is an error, so that a
// typo in a test's scenario cannot pass silently.
std::optional<std::string> readMembers(const Json& object, std::string_view where,
                                       const std::map<std::string, Checker>& members) {
  if (!object.is_object()) return std::string(where) + ": not an object";
  // Stops at the first bad member. Values read before it stay written, so the caller must drop its
  // target on an error.
  for (const auto& [key, value] : object.items()) {
    const auto it = members.find(key);
    if (it == members.end()) return std::string(where) + ": unknown member \"" + key + "\"";
    // A nested reader's error starts with the rest of its path (".op.member: …").
    if (auto error = it->second(value))
      return std::string(where) + "." + key + (error->starts_with('.') ? "" : ": ") + *error;
  }
  return std::nullopt;
}

// The checker keeps a reference to out and must not outlive it. The target is written only after
// the value passes, so a member that is left out or refused keeps its default.
template <typename T>
Checker into(T& out) {
  return [&out](const Json& v) -> std::optional<std::string> {
    if constexpr (std::is_same_v<T, bool>) {
      if (!v.is_boolean()) return "not a boolean";
      out = v.get<bool>();
    } else if constexpr (std::is_same_v<T, std::string>) {
      if (!v.is_string()) return "not a string";
      out = v.get<std::string>();
    } else if constexpr (std::is_same_v<T, Millis>) {
      const auto n = JsonIntValue(v);
      if (!n || *n < 0) return "not a count of milliseconds";
      out = Millis(*n);
    } else {
      const auto n = JsonIntValue(v);
      // The negative test comes first, so the cast to unsigned keeps the value. The limit then
      // refuses what the target type cannot hold, such as 5000000000 for a 32-bit count.
      if (!n || *n < 0 || static_cast<std::uint64_t>(*n) > std::numeric_limits<T>::max())
        return "not a count";
      out = static_cast<T>(*n);
    }
    return std::nullopt;
  };
}

// The leading dot lets error paths join: a bad delayMs under start gives ".start.delayMs: not a
// count of milliseconds" here, and the outer reader puts "scenario.ops" directly before it.
std::optional<std::string> readBehaviour(const Json& v, const std::string& op, Behaviour& b) {
  return readMembers(
      v, "." + op,
      {{"reply",
        [&b](const Json& r) -> std::optional<std::string> {
          // A string is sent as it stands, so a scenario can reply with text that is not JSON;
          // another value is sent as compact JSON.
          b.reply = r.is_string() ? r.get<std::string>() : r.dump();
          return std::nullopt;
        }},
       {"delayMs", into(b.delay)},
       {"holdMs", into(b.hold)},
       {"noLineFeed", into(b.noLineFeed)},
       {"extra", into(b.extra)},
       {"size", into(b.size)},
       {"endless", into(b.endless)},
       {"close", into(b.close)}});
}

// A missing protocol counts as a proxy too. The tag test matters to observatory(), which
// dereferences the tag without checking it again.
bool isProxyOutbound(const Json& outbound) {
  static const std::set<std::string> local{"freedom", "blackhole", "dns", "loopback"};
  const auto tag = JsonString(outbound, "tag");
  return tag && !tag->empty() && !local.contains(JsonString(outbound, "protocol").value_or(""));
}

std::int64_t unixMillis(Service::Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

}  // namespace

std::expected<Scenario, std::string> ParseScenario(std::string_view text) {
  const auto json = ParseJson(text);
  if (!json) return std::unexpected("scenario: not JSON");
  Scenario s;
  const auto error = readMembers(
      *json, "scenario",
      {{"startDelayMs", into(s.startDelay)},
       {"via", into(s.via)},
       {"ms", into(s.ms)},
       {"version", into(s.version)},
       {"startError", into(s.startError)},
       {"update", into(s.update)},
       {"downloading", into(s.downloading)},
       {"checkError", into(s.checkError)},
       {"installError", into(s.installError)},
       {"refuse", into(s.refuse)},
       {"installRestart", into(s.installRestart)},
       {"quitWaitMs", into(s.quitWait)},
       {"restartDelayMs", into(s.restartDelay)},
       {"restartDesktop", into(s.restartDesktop)},
       {"restartEnvironment",
        [&s](const Json& v) -> std::optional<std::string> {
          if (!v.is_object()) return "not an object";
          for (const auto& [name, value] : v.items()) {
            // "=" ends the name in an environment entry, so a name holding one would be read back
            // as a shorter name.
            if (name.empty() || name.find('=') != std::string::npos)
              return "not a variable name: \"" + name + "\"";
            if (!value.is_string()) return name + ": not a string";
            s.restartEnvironment[name] = value.get<std::string>();
          }
          return std::nullopt;
        }},
       {"health",
        [&s](const Json& v) -> std::optional<std::string> {
          // Read as an observatory answer, with the reply's own rules.
          const auto r = DecodeResponse(Json{{"ok", true}, {"observatory", v}}.dump());
          if (!r) return "not a map of health records";
          s.health = r->Observatory;
          return std::nullopt;
        }},
       {"ops", [&s](const Json& v) -> std::optional<std::string> {
          if (!v.is_object()) return "not an object";
          for (const auto& [op, b] : v.items())
            if (auto e = readBehaviour(b, op, s.ops[op])) return e;
          return std::nullopt;
        }}});
  if (error) return std::unexpected(*error);
  return s;
}

// Needs the mutex held. state_ itself stays "starting": started at 1000 ms with a delay of 500, it
// shows starting at 1499 and on from 1500, with Since at 1500 on every call. The delay comes from
// the scenario passed in, so changing it moves that moment for a connection already started.
quv::Status Service::statusAt(const Scenario& scenario, Clock::time_point now) {
  quv::Status st;
  st.State = state_;
  if (state_ == "starting" && now >= startedAt_ + scenario.startDelay) {
    st.State = "on";
    st.Since = unixMillis(startedAt_ + scenario.startDelay);
    st.Via = scenario.via;
    st.Ms = scenario.ms;
  }
  // error_ outlives a later stop, so it is shown only in the failed state.
  if (state_ == "failed") st.Error = error_;
  st.KeepOn = keepOn_;
  st.Auto = (st.State == "on" || st.State == "starting") && pinned_.empty();
  st.Pinned = pinned_;
  st.Version = scenario.version;
  st.Update = scenario.update;
  return st;
}

// Runs under the lock taken by Answer(). When the connection is not on or the configuration has
// another shape, it returns OK with what it has gathered so far.
Response Service::observatory(const Scenario& scenario, Clock::time_point now) {
  Response r{.OK = true};
  if (statusAt(scenario, now).State != "on") return r;
  const auto config = ParseJson(config_);
  if (!config || !config->is_object()) return r;
  if (const auto it = config->find("outbounds"); it != config->end() && it->is_array()) {
    int i = 0;
    for (const Json& ob : *it) {
      if (!isProxyOutbound(ob)) continue;
      const std::string tag = *JsonString(ob, "tag");
      // Only proxy outbounds advance the counter, so the first three get 40, 50 and 60 ms whatever
      // local ones stand between them. A scenario record replaces the values but still uses up a
      // step.
      const int ms = 40 + 10 * i++;
      Health h{.Alive = true, .Ms = ms, .Tried = 3, .Failed = 0, .Rtt = ms};
      if (const auto o = scenario.health.find(tag); o != scenario.health.end()) h = o->second;
      r.Observatory.emplace(tag, h);
    }
  }
  // Each balancer uses the pinned entrance when it may, else its quickest live one.
  const auto routing = config->find("routing");
  if (routing == config->end() || !routing->is_object()) return r;
  const auto balancers = routing->find("balancers");
  if (balancers == routing->end() || !balancers->is_array()) return r;
  for (const Json& b : *balancers) {
    const auto tag = JsonString(b, "tag");
    if (!tag) continue;
    std::vector<std::string> prefixes;
    if (const auto sel = b.find("selector"); sel != b.end() && sel->is_array())
      for (const Json& p : *sel)
        if (p.is_string()) prefixes.push_back(p.get<std::string>());
    std::string pick;
    int best = 0;
    // A dead entrance is passed over even when pinned. With a at 50 ms and b at 40 the pick is b,
    // unless a is pinned; on a tie the first one met stays.
    for (const auto& [id, h] : r.Observatory) {
      const bool selected = std::ranges::any_of(
          prefixes, [&](const std::string& p) { return std::string_view(id).starts_with(p); });
      if (!selected || !h.Alive) continue;
      if (id == pinned_) {
        pick = id;
        break;
      }
      // best means nothing until there is a pick, hence the test for an empty pick first.
      if (pick.empty() || h.Ms < best) pick = id, best = h.Ms;
    }
    // A balancer with no live match is still listed, with an empty pick.
    r.Balancers.emplace(*tag, pick);
  }
  return r;
}

Response Service::Answer(const Request& request, const Scenario& scenario, Clock::time_point now) {
  std::lock_guard lock(mu_);
  const std::string& op = request.Op;
  Response r{.OK = true};
  if (op == "status") {
  } else if (op == "start") {
    const auto config = ParseJson(request.Config);
    pinned_ = request.Pinned;
    keepOn_ = request.KeepOn;
    if (!scenario.startError.empty() || !config || !config->is_object()) {
      state_ = "failed";
      error_ = !scenario.startError.empty()
                   ? scenario.startError
                   : "Подключение не поднялось: настройка не читается";
      r.OK = false;
      r.Error = error_;
    } else {
      config_ = request.Config;
      state_ = "starting";
      startedAt_ = now;
      error_.clear();
    }
  } else if (op == "stop") {
    state_ = "off";
  } else if (op == "keepOn") {
    keepOn_ = request.KeepOn;
  } else if (op == "forget") {
    state_ = "off";
    config_.clear();
    pinned_.clear();
    keepOn_ = false;
  } else if (op == "observatory") {
    return observatory(scenario, now);
  } else if (op == "checkUpdate") {
    if (scenario.downloading) {
      r.OK = false;
      r.Error = kUpdateDownloading;
    } else if (!scenario.checkError.empty()) {
      r.OK = false;
      r.Error = scenario.checkError;
    }
  } else if (op == "update") {
    if (!scenario.installError.empty() || scenario.update.empty()) {
      r.OK = false;
      r.Error = scenario.update.empty() ? "нет обновления для установки" : scenario.installError;
    } else if (!request.Config.empty()) {
      // The new version brings this connection up after installing.
      config_ = request.Config;
      pinned_ = request.Pinned;
      keepOn_ = request.KeepOn;
    }
  } else {
    r.OK = false;
    r.Error = "неизвестная операция: " + op;
  }
  r.Status = statusAt(scenario, now);
  return r;
}

// The answer is tested as well, because a refused update must not end the program.
bool RunsInstaller(const Request& request, const Response& answer, const Scenario& scenario) {
  return request.Op == "update" && answer.OK && scenario.installRestart;
}

namespace {

// Folds ASCII letters only, so the result does not depend on the locale and other bytes must match
// exactly.
bool sameName(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

}  // namespace

bool IsProgramImage(std::string_view imagePath) {
  const auto slash = imagePath.find_last_of("\\/");
  const std::string_view name =
      slash == std::string_view::npos ? imagePath : imagePath.substr(slash + 1);
  return sameName(name, kProgramImage);
}

std::string RestartCommandLine(std::string_view imagePath) {
  // The quotes keep a path with spaces together as the first argument.
  return "\"" + std::string(imagePath) + "\" " + std::string(kUpdatedArg);
}

// An entry is replaced where it stands, ignoring case as Windows does: PATH in over takes the
// place of an existing "Path=..." instead of adding a second one.
std::vector<std::string> RestartEnvironment(std::vector<std::string> environment,
                                            const std::map<std::string, std::string>& over) {
  for (const auto& [name, value] : over) {
    const std::string entry = name + "=" + value;
    // Windows keeps hidden entries such as "=C:=C:\\" whose name starts with "=".
    const auto it = std::ranges::find_if(environment, [&](const std::string& e) {
      // Searching from index 1 steps over a leading "=", so "=C:=C:\\" has the name "=C:", while
      // "A=1" still has the name "A".
      const auto eq = e.find('=', 1);
      return eq != std::string::npos && sameName(std::string_view(e).substr(0, eq), name);
    });
    if (it != environment.end()) {
      *it = entry;
    } else {
      environment.push_back(entry);
    }
  }
  return environment;
}

std::string InstallerLogLine(const InstallerEvent& e) {
  Json j{{"installer", e.event}, {"at", e.at}};
  if (e.pid) j["pid"] = *e.pid;
  if (!e.image.empty()) j["image"] = e.image;
  if (!e.how.empty()) j["how"] = e.how;
  if (!e.commandLine.empty()) j["commandLine"] = e.commandLine;
  if (!e.error.empty()) j["error"] = e.error;
  // Bytes that are not UTF-8 are replaced; by default dump() would throw on them and the log line
  // would be lost.
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// size counts the bytes before the line feed and extra, and never shortens a reply.
std::string ReplyBytes(const Behaviour& behaviour, const Response& answer) {
  std::string out = behaviour.reply ? *behaviour.reply : Encode(answer);
  if (!behaviour.reply && out.ends_with('\n')) out.pop_back();
  if (behaviour.size > out.size()) {
    // Padding goes inside the object, so that a cut anywhere leaves text that does not decode.
    if (out.ends_with('}')) {
      out.pop_back();
      out += out == "{" ? "\"pad\":\"" : ",\"pad\":\"";
      // For {"ok":true}, 11 bytes, and a size of 30: 10 bytes remain without the brace, the pad
      // member's start makes 18, ten x follow, and the closing two give 30. A size of 12 still
      // yields 20, the least a pad member takes here.
      if (behaviour.size > out.size() + 2) out.append(behaviour.size - out.size() - 2, 'x');
      out += "\"}";
    } else {
      out.append(behaviour.size - out.size(), 'x');
    }
  }
  if (!behaviour.noLineFeed) out += '\n';
  out += behaviour.extra;
  return out;
}

std::string LogLine(std::string_view requestLine) {
  if (requestLine.ends_with('\n')) requestLine.remove_suffix(1);
  auto json = ParseJson(requestLine);
  if (!json || !json->is_object()) {
    // Text that is not a JSON object is logged by its length alone, without the line feed.
    return Json{{"unreadableBytes", requestLine.size()}}.dump();
  }
  // The digest shows whether two requests carried the same configuration without writing its text
  // to the log.
  if (const auto it = json->find("config"); it != json->end() && it->is_string())
    *it = "sha256:" + Sha256Hex(it->get<std::string>());
  return json->dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace quv::standin
