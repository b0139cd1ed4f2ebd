/*
 * Builds a JSON record from detection results by walking the found games once, in order. Key order
 * follows insertion order, and optional art keys are left out when empty, while the playing id is
 * written even when empty.
 */
#include "games/report.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <utility>

namespace quv::games {

nlohmann::ordered_json DetectionJson(const std::vector<Found>& found, std::string_view playing) {
  using OrderedJson = nlohmann::ordered_json;
  OrderedJson list = OrderedJson::array();
  for (const Found& f : found) {
    OrderedJson game = {{"id", f.ID}, {"source", f.Source}};
    // The pairs hold pointers to the strings, so only a path that is set gets copied, into the
    // JSON.
    for (const auto& [key, path] : {std::pair{"header", &f.Header}, std::pair{"hero", &f.Hero},
                                    std::pair{"cover", &f.Cover}, std::pair{"logo", &f.Logo}})
      if (!path->empty()) game[key] = *path;
    // Detection sets exactly one of the two ways.
    game["launch"] = f.Launch.URL.empty()
                         ? OrderedJson{{"exe", f.Launch.Exe}, {"args", f.Launch.Args}}
                         : OrderedJson{{"url", f.Launch.URL}};
    list.push_back(std::move(game));
  }
  return OrderedJson{{"found", std::move(list)}, {"playing", std::string(playing)}};
}

}  // namespace quv::games
