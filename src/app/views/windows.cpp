/*
 * Supplies three factories that build a window only when called. The panel's returns null when its
 * native window cannot be made; the other two construct their objects directly.
 */
#include "app/views/windows.hpp"

#include "app/views/booster_window.hpp"
#include "app/views/cinema.hpp"
#include "app/views/panel.hpp"

namespace quv {

WindowFactories ProgramWindows() {
  return {.Panel = [](Shell& shell) -> std::unique_ptr<PanelSurface> { return Panel::Create(shell); },
          .Cinema = [](Shell& shell) -> std::unique_ptr<CinemaSurface> {
            return std::make_unique<Cinema>(shell);
          },
          .Booster = [](Shell& shell) -> std::unique_ptr<BoosterSurface> {
            return std::make_unique<BoosterWindow>(shell);
          }};
}

}  // namespace quv
