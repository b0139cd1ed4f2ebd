/*
 * Turns requests and responses into single JSON lines and reads them back into fresh structs.
 * Encoding leaves out many members that hold their default, and decoding keeps the struct's
 * default for an absent key, so the omission loses nothing. Decoding passes the known keys through
 * one Reader, whose failure flag is never reset, and tests it once at the end, so a partly filled
 * struct is not returned.
 */
#include "ipc/protocol.hpp"

#include <nlohmann/json.hpp>

#include "base/json.hpp"

namespace quv {

namespace {

// A reader that refuses members of the wrong type, so that a garbled reply is no reply.
class Reader {
 public:
  // Keeps a reference only: the parsed object must outlive the reader.
  explicit Reader(const Json& object) : j_(object) {}
  bool ok() const { return ok_; }

  template <typename T>
  void take(const char* key, T& out) {
    const auto it = j_.find(key);
    if (it == j_.end() || it->is_null()) return;
    read(*it, out);
  }

 private:
  void read(const Json& v, bool& out) { v.is_boolean() ? void(out = v.get<bool>()) : fail(); }
  void read(const Json& v, std::string& out) {
    v.is_string() ? void(out = v.get<std::string>()) : fail();
  }
  void read(const Json& v, std::int64_t& out) {
    if (const auto n = JsonIntValue(v)) {
      out = *n;
    } else {
      fail();
    }
  }
  void read(const Json& v, int& out) {
    std::int64_t n = 0;
    read(v, n);
    // The 64-bit step catches values that do not fit: 3000000000 is above 2147483647, so it is
    // refused instead of wrapping. After a failed inner read n is 0 and passes this test, but the
    // flag is already cleared.
    if (n < INT32_MIN || n > INT32_MAX) return fail();
    out = static_cast<int>(n);
  }
  void read(const Json& v, std::uint32_t& out) {
    std::int64_t n = 0;
    read(v, n);
    if (n < 0 || n > UINT32_MAX) return fail();
    out = static_cast<std::uint32_t>(n);
  }
  void read(const Json& v, std::optional<double>& out) {
    // Integers count as numbers, so a loss of 0 becomes 0.0, which stays distinct from no value.
    v.is_number() ? void(out = v.get<double>()) : fail();
  }
  void read(const Json& v, std::vector<std::string>& out) {
    if (!v.is_array()) return fail();
    // Elements skip take's null check, so a null inside an array is refused, unlike a null member.
    for (const Json& e : v) {
      std::string s;
      read(e, s);
      out.push_back(std::move(s));
    }
  }
  template <typename T>
  void read(const Json& v, std::map<std::string, T>& out) {
    if (!v.is_object()) return fail();
    for (const auto& [k, e] : v.items()) {
      T value{};
      // A null entry keeps its key with a default value: {"a":null} in balancers maps "a" to an
      // empty string.
      if (!e.is_null()) read(e, value);
      out[k] = std::move(value);
    }
  }
  void read(const Json& v, Health& h) {
    if (!v.is_object()) return fail();
    Reader r(v);
    r.take("alive", h.Alive);
    r.take("ms", h.Ms);
    r.take("tried", h.Tried);
    r.take("failed", h.Failed);
    r.take("rtt", h.Rtt);
    r.take("loss", h.Loss);
    // Combined with the old flag, so that a good entry cannot hide an earlier bad one.
    ok_ = ok_ && r.ok();
  }
  void read(const Json& v, std::optional<Status>& out) {
    if (!v.is_object()) return fail();
    Status s;
    Reader r(v);
    r.take("state", s.State);
    r.take("since", s.Since);
    r.take("via", s.Via);
    r.take("ms", s.Ms);
    r.take("error", s.Error);
    r.take("keepOn", s.KeepOn);
    r.take("auto", s.Auto);
    r.take("pinned", s.Pinned);
    r.take("version", s.Version);
    r.take("update", s.Update);
    ok_ = ok_ && r.ok();
    out = s;
  }
  void fail() { ok_ = false; }

  const Json& j_;
  bool ok_ = true;
};

std::string line(const OrderedJson& j) {
  return WireEncode(j) + "\n";
}

}  // namespace

std::string Encode(const Request& r) {
  // Keys go out in the order they are assigned here.
  OrderedJson j = OrderedJson::object();
  j["op"] = r.Op;
  if (!r.Config.empty()) j["config"] = r.Config;
  if (!r.Pinned.empty()) j["pinned"] = r.Pinned;
  if (r.NoGames) j["noGames"] = true;
  if (!r.MyGames.empty()) j["myGames"] = r.MyGames;
  if (!r.Regions.empty()) {
    OrderedJson regions = OrderedJson::object();
    // An id with no processes is still sent, as an empty array.
    for (const auto& [id, procs] : r.Regions) regions[id] = procs;  // sorted by std::map
    j["regions"] = std::move(regions);
  }
  if (r.KeepOn) j["keepOn"] = true;
  return line(j);
}

std::string Encode(const Response& r) {
  OrderedJson j = OrderedJson::object();
  j["ok"] = r.OK;
  if (!r.Error.empty()) j["error"] = r.Error;
  if (r.Status) {
    const Status& s = *r.Status;
    OrderedJson st = OrderedJson::object();
    st["state"] = s.State;
    if (s.Since != 0) st["since"] = s.Since;
    if (!s.Via.empty()) st["via"] = s.Via;
    if (s.Ms != 0) st["ms"] = s.Ms;
    if (!s.Error.empty()) st["error"] = s.Error;
    // Written even when false, unlike the request's keepOn.
    st["keepOn"] = s.KeepOn;
    if (s.Auto) st["auto"] = true;
    if (!s.Pinned.empty()) st["pinned"] = s.Pinned;
    if (!s.Version.empty()) st["version"] = s.Version;
    if (!s.Update.empty()) st["update"] = s.Update;
    j["status"] = std::move(st);
  }
  if (!r.Observatory.empty()) {
    OrderedJson obs = OrderedJson::object();
    for (const auto& [id, h] : r.Observatory) {
      OrderedJson o = {{"alive", h.Alive}, {"ms", h.Ms}, {"tried", h.Tried}, {"failed", h.Failed}};
      if (h.Rtt != 0) o["rtt"] = h.Rtt;
      // Tests presence, not value: a loss of 0.0 is sent, while an Rtt of 0 is dropped and decodes
      // to 0 again.
      if (h.Loss) o["loss"] = *h.Loss;
      obs[id] = std::move(o);
    }
    j["observatory"] = std::move(obs);
  }
  if (!r.Balancers.empty()) {
    OrderedJson b = OrderedJson::object();
    for (const auto& [tag, pick] : r.Balancers) b[tag] = pick;
    j["balancers"] = std::move(b);
  }
  return line(j);
}

std::expected<Response, std::string> DecodeResponse(std::string_view text) {
  const auto j = ParseJson(text);
  if (!j || !j->is_object()) return std::unexpected("не JSON-объект");
  // An empty object is accepted and gives a response with OK false and no status.
  Response r;
  Reader reader(*j);
  reader.take("ok", r.OK);
  reader.take("error", r.Error);
  reader.take("status", r.Status);
  reader.take("observatory", r.Observatory);
  reader.take("balancers", r.Balancers);
  if (!reader.ok()) return std::unexpected("поле неверного типа");
  return r;
}

std::expected<Request, std::string> DecodeRequest(std::string_view text) {
  const auto j = ParseJson(text);
  if (!j || !j->is_object()) return std::unexpected("не JSON-объект");
  // Session has no key below, so it stays 0 whatever the text holds.
  Request r;
  Reader reader(*j);
  reader.take("op", r.Op);
  reader.take("config", r.Config);
  reader.take("pinned", r.Pinned);
  reader.take("noGames", r.NoGames);
  reader.take("myGames", r.MyGames);
  reader.take("regions", r.Regions);
  reader.take("keepOn", r.KeepOn);
  if (!reader.ok()) return std::unexpected("поле неверного типа");
  return r;
}

}  // namespace quv
