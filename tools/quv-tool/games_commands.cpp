// vdf: a launcher's VDF file as the detection reads it.
#include <nlohmann/json.hpp>

#include "games/detect_internal.hpp"
#include "tool.hpp"

namespace quv::tool {

namespace {

OrderedJson vdfJson(const games::internal::VdfMap& map) {
  OrderedJson out = OrderedJson::object();
  for (const auto& [key, value] : map) {
    if (const std::string* text = value.Text()) {
      out[key] = *text;
    } else {
      out[key] = vdfJson(*value.Map());
    }
  }
  return out;
}

}  // namespace

std::optional<int> gamesCommand(const Args& args) {
  if (args.empty() || args[0] != "vdf") return std::nullopt;
  const std::optional<std::string> text = input(args, 1);
  if (!text) return usage();
  say(vdfJson(games::internal::parseVDF(games::internal::vdfTokens(*text))));
  return 0;
}

}  // namespace quv::tool
