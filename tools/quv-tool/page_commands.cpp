// page: the carried pages and the cinema's scripts exactly as the program hands them to its
// browser views; cinema and color: the cinema window's readings of addresses and colours.
#include <nlohmann/json.hpp>

#include <cstdio>
#include <string_view>

#include "app/views/cinema_logic.hpp"
#include "app/navigation.hpp"
#include "app/views/pages.hpp"
#include "tool.hpp"

namespace quv::tool {

namespace {

int print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

// fn for each non-empty line of the input (a final CR is not part of the line).
template <typename F>
int eachLine(const Args& args, F&& fn) {
  const auto text = input(args, 1);
  if (!text) return usage();
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.empty()) fn(line);
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

std::optional<int> pageCommand(const Args& args) {
  if (args.empty()) return std::nullopt;
  if (args[0] == "cinema") {
    return eachLine(args, [](std::string_view line) {
      OrderedJson j;
      j["prefix"] = cinemaPrefix(line);
      j["segment"] = firstSegment(line);
      j["remember"] = rememberable(line);
      j["login"] = isMailLogin(line);
      j["page"] = pageFor(line);
      say(j);
    });
  }
  if (args[0] == "color") {
    return eachLine(args, [](std::string_view line) {
      const auto c = parseColor(line);
      OrderedJson j;
      j["ok"] = c.has_value();
      if (c) j["rgb"] = {c->Red, c->Green, c->Blue};
      say(j);
    });
  }
  if (args[0] != "page") return std::nullopt;
  if (args.size() == 3 && args[1] == "error" && args[2] == "--offline")
    return print(errorPageHTML(true));
  if (args.size() != 2) return usage();
  if (args[1] == "panel") return print(PanelPage());
  if (args[1] == "booster") return print(BoosterPage());
  if (args[1] == "error") return print(errorPageHTML(false));
  if (args[1] == "bridge") return print(bridgeScript());
  if (args[1] == "push") return print(pushScript());
  if (args[1] == "lite") return print(liteScript());
  return usage();
}

}  // namespace quv::tool
