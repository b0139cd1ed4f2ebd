#include "app/views/windows.hpp"

#include "app/views/cinema.hpp"
#include "app/views/panel.hpp"

namespace quv {

WindowFactories ProgramWindows() {
  return {.Panel = [](Shell& shell) -> std::unique_ptr<PanelSurface> { return Panel::Create(shell); },
          .Cinema = [](Shell& shell) -> std::unique_ptr<CinemaSurface> {
            return std::make_unique<Cinema>(shell);
          },
          .Booster = {}};
}

}  // namespace quv
