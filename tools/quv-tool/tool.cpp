/*
 * Gets the text a command works on and writes results to standard output as single lines of JSON,
 * with credentials masked. input() supplies the text; linkJson(), keysJson() and configSummary()
 * shape what was parsed from it; say() prints the result. A refusal goes through fail() and a
 * malformed command line through usage(), and both return the exit code for the caller to pass on.
 * redactLinks() works on a configuration in place, so it has to run before that configuration is
 * printed. No state is kept between calls.
 */
#include "tool.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <iostream>
#include <iterator>

#include "base/crypto.hpp"
#include "base/files.hpp"

namespace quv::tool {

namespace {

// Adjacent literals join into one string, so usage() prints it with a single call. The last line
// states the exit codes that usage() and fail() return and must change together with them.
constexpr const char* kUsage =
    "usage: quv-tool [--hosts FILE] COMMAND\n"
    "  parse [FILE]       what a pasted text holds: a setup link or share keys\n"
    "  keys [FILE]        the share keys in a text\n"
    "  key [FILE]         one share key\n"
    "  clipboard [FILE]   the link the clipboard pick-up would take\n"
    "  keys-text [FILE]   the stored form of the keys, one line each, credentials hidden\n"
    "  profile [FILE]     the service's profile answer as the program reads and stores it\n"
    "  subscription --host HOST [--header 'Name: value']... [FILE]\n"
    "                     a foreign subscription body with its response headers\n"
    "  config [FILE]      the configuration built from the keys in a text, links hidden\n"
    "  targets [FILE]     the endpoint of every outbound of a configuration\n"
    "  games-route [FILE] the games routing of a configuration\n"
    "  fetch [FILE]       (Windows) the setup behind a link, over both roads\n"
    "  probe HOST PORT [TLSNAME] [--timeout SECONDS]\n"
    "                     (Windows) how quickly an entrance answers: {\"ms\":N,\"ok\":…}\n"
    "  call OP [FILE] [--pipe NAME]\n"
    "                     (Windows) one request to the connection service, 25 s at most, with\n"
    "                     the request's other members as JSON from FILE; the reply, or\n"
    "                     {\"error\":…} with exit code 1. --pipe: another local pipe\n"
    "  status | add [FILE] | connect [--wait SECONDS] | disconnect | refresh | forget |\n"
    "  pin [ID] | ping   [--dir DIR]\n"
    "                     (Windows) the program's connection over its data folder (or DIR):\n"
    "                     the service's state, then the action (add a setup, connect and wait\n"
    "                     until on or failed, 30 s unless --wait, pin an entrance or automatic,\n"
    "                     measure the entrances while off); the status view the panel shows,\n"
    "                     with exit code 1 when the action failed\n"
    "  booster [--dir DIR] (Windows) the booster window's state message after one status poll and\n"
    "                     one booster tick over this computer's launchers and processes\n"    "  page panel|booster the carried page as the program shows it (HTML, not JSON); open it in\n"
    "                     a browser with a state as JSON after '#' to preview that state\n"
    "  page error [--offline]\n"
    "                     the cinema's error page as the program shows it (HTML)\n"
    "  page bridge|push|lite\n"
    "                     a script the cinema window adds to every page, as it adds it\n"
    "  cinema [FILE]      per input line: the cinema window's reading of an address:\n"
    "                     {\"prefix\",\"segment\",\"remember\",\"login\",\"page\"}\n"
    "  color [FILE]       per input line: the theme colour, {\"ok\":…,\"rgb\":[R,G,B]}\n"
    "  reminders --follows IDS [--now UNIX] [FILE]\n"
    "                     the release reminders planned from an answer of the release API for\n"
    "                     the followed titles IDS (10,20,30) at UNIX (now) in this computer's\n"
    "                     time zone: {\"ok\":true,\"planned\":[{\"id\",\"fireAt\",\"title\",\"body\",\n"
    "                     \"titleId\"},…]}; {\"ok\":false} when the answer is refused\n"
    "  games [--catalog FILE | --dir DIR]\n"
    "                     (Windows) the catalog's games installed on this computer and the one\n"
    "                     running now: {\"found\":[…],\"playing\":ID}; the catalog is the stored\n"
    "                     setup's games and the user's own (of the data folder, or DIR), or FILE:\n"
    "                     a JSON list of game records as in a profile, \"exe\" for a program\n"
    "  vdf [FILE]         a launcher's VDF file as detection reads it: keys in lower case,\n"
    "                     nested objects\n"
    "FILE is read from standard input when it is \"-\" or left out; links, keys and requests\n"
    "are taken only that way, never from the command line. Without --hosts the hosts file\n"
    "beside the program is used when there is one.\n"
    "Exit code: 0 answer, 1 refused, 2 bad usage.\n";

}  // namespace

// Writes to standard error, so a script reading standard output never takes the help for an
// answer.
int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

void say(const OrderedJson& value) {
  // The negative indent asks for the compact form, and JSON escapes line breaks inside strings, so
  // the line feed added here is the only one and a reader can split answers by line.
  const std::string line = WireEncode(value, {.indent = -1, .escapeHtml = false}) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
}

// A refusal uses the same channel as an answer; a reader tells them apart by the "error" member or
// by exit code 1.
int fail(const Failure& f) {
  say(OrderedJson{{"error", f.Text}});
  return 1;
}

// With at = 1, {"keys"} reads standard input, {"keys", "a.txt"} reads the file and a third
// argument gives nothing. The result does not tell surplus arguments from an unreadable file, and
// empty standard input is an empty string, not nothing.
std::optional<std::string> input(const Args& args, std::size_t at) {
  if (args.size() > at + 1) return std::nullopt;
  if (args.size() == at + 1 && args[at] != "-") return ReadFile(args[at]);
  return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
}

// A missing bearer or cabinet stays an empty string and a present one becomes a mask, so the
// answer shows that the link has it without showing its value.
OrderedJson linkJson(const SubscriptionLink& link) {
  OrderedJson j;
  j["url"] = link.Redacted();
  j["host"] = link.Host();
  j["ours"] = link.IsOurs();
  j["bearer"] = link.Bearer().empty() ? "" : "***";
  j["cabinet"] = link.Cabinet().empty() ? "" : "https://" + link.Parsed().Host + "/lk/***";
  return j;
}

OrderedJson keysJson(const ShareKeys& keys) {
  // Made an array explicitly: a default value is null, so a text without keys would answer null
  // instead of [].
  OrderedJson list = OrderedJson::array();
  for (const ShareKey& k : keys.Keys) {
    OrderedJson j;
    j["id"] = k.ID;
    j["kind"] = KindText(k.Kind);
    j["name"] = k.Name;
    j["host"] = k.Host;
    j["port"] = k.Port;
    j["detail"] = k.Detail;
    j["link"] = k.RedactedLink();
    list.push_back(std::move(j));
  }
  return OrderedJson{{"keys", std::move(list)}, {"skipped", keys.Skipped}};
}

// Without a configuration the result is an empty JSON string, not an object, so a reader must
// accept both types.
OrderedJson configSummary(const std::string& config) {
  if (config.empty()) return "";
  return OrderedJson{{"bytes", config.size()}, {"sha256", Sha256Hex(config)}};
}

// Each level is tested for presence and type first, because operator[] on a non-const object
// inserts null for a missing member and get<std::string>() throws on another type. An outbound of
// another shape is left as it was.
void redactLinks(Json& config) {
  if (!config.contains("outbounds") || !config["outbounds"].is_array()) return;
  for (Json& ob : config["outbounds"]) {
    if (!ob.is_object() || !ob.contains("settings") || !ob["settings"].is_object()) continue;
    Json& settings = ob["settings"];
    if (!settings.contains("link") || !settings["link"].is_string()) continue;
    // A link that does not parse is replaced whole, as there is no telling which part of it is
    // secret.
    if (const auto key = ParseKey(settings["link"].get<std::string>())) {
      settings["link"] = key->RedactedLink();
    } else {
      settings["link"] = "***";
    }
  }
}

}  // namespace quv::tool
