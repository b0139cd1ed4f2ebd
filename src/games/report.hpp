// Detection's result as one JSON record, the form support tools print.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string_view>
#include <vector>

#include "games/detect.hpp"

namespace quv::games {

// {"found":[…],"playing":ID}: each game in the given order as {"id", "source", the art files
// that are set ("header", "hero", "cover", "logo"), "launch": {"url"} or {"exe", "args"}}.
nlohmann::ordered_json DetectionJson(const std::vector<Found>& found, std::string_view playing);

}  // namespace quv::games
