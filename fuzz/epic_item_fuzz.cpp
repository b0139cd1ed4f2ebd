// Any bytes as an Epic manifest: reading never crashes, and a usable item's launch link is one
// path segment (no "/", "?", "#" or space escapes the name).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "games/detect_internal.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace in = quv::games::internal;
  const auto item = in::epicItem(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!item || !in::epicUsable(*item)) return 0;
  constexpr std::string_view head = "com.epicgames.launcher://apps/",
                             tail = "?action=launch&silent=true";
  const std::string url = in::epicLaunchURL(*item);
  if (!url.starts_with(head) || !url.ends_with(tail)) __builtin_trap();
  const std::string_view name =
      std::string_view(url).substr(head.size(), url.size() - head.size() - tail.size());
  if (name.find_first_of("/?# \"") != std::string_view::npos) __builtin_trap();
  return 0;
}
