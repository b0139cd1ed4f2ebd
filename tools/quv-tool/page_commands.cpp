// page: the carried pages exactly as the program hands them to its browser views.
#include <cstdio>

#include "app/views/pages.hpp"
#include "tool.hpp"

namespace quv::tool {

std::optional<int> pageCommand(const Args& args) {
  if (args.empty() || args[0] != "page") return std::nullopt;
  if (args.size() != 2) return usage();
  const std::string* page = nullptr;
  if (args[1] == "panel") page = &PanelPage();
  if (args[1] == "booster") page = &BoosterPage();
  if (page == nullptr) return usage();
  std::fwrite(page->data(), 1, page->size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace quv::tool
