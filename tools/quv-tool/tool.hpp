// quv-tool's shared pieces: one line of JSON per answer, inputs from a file or standard input,
// and the redacted forms of links, keys and configurations.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <vector>

#include "base/identity.hpp"
#include "base/json.hpp"
#include "platform/system.hpp"
#include "setup/failure.hpp"
#include "setup/keys.hpp"
#include "setup/link.hpp"

namespace quv::tool {

using Args = std::vector<std::string>;

// Exit codes: 0 an answer, 1 refused or failed, 2 bad usage.
int usage();
void say(const OrderedJson& value);
int fail(const Failure& f);

// The text of args[at] as a file, or standard input when it is "-" or absent; nothing when
// there are more arguments or the file cannot be read. Secrets (links, keys, requests) come in
// this way only, never as an argument of their own: command lines are visible to every process.
std::optional<std::string> input(const Args& args, std::size_t at);

OrderedJson linkJson(const SubscriptionLink& link);
OrderedJson keysJson(const ShareKeys& keys);
// The configuration text carries key credentials: people see its size and digest.
OrderedJson configSummary(const std::string& config);
// Hides the link of every key outbound of a configuration.
void redactLinks(Json& config);

// Command groups; each returns the exit code, or nothing when the command is not its own.
std::optional<int> setupCommand(const Args& args);
std::optional<int> pageCommand(const Args& args);
std::optional<int> gamesCommand(const Args& args);
std::optional<int> remindersCommand(const Args& args);
#ifdef _WIN32
// The identity the program would send from the data folder dir; the tool never makes an install
// id, so one that is missing is "quv-tool".
Identity toolIdentity(platform::System& sys, const std::string& dir);
std::optional<int> serviceCommand(const Args& args);
std::optional<int> networkCommand(const Args& args);
std::optional<int> connectionCommand(const Args& args);
#endif

}  // namespace quv::tool
