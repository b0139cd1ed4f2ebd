#include "app/views/windows.hpp"

#include "app/views/panel.hpp"

namespace quv {

WindowFactories ProgramWindows() {
  return {.Panel = [](Shell& shell) -> std::unique_ptr<PanelSurface> { return Panel::Create(shell); },
          .Cinema = {},
          .Booster = {}};
}

}  // namespace quv
