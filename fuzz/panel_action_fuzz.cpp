// Any bytes as a message of the panel's page: decoding never crashes, and what decodes keeps its
// members' types.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/views/panel_logic.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto action = quv::DecodePanelAction(text);
  if (action) (void)quv::PanelHeightAccepted(action->H);
  (void)quv::PanelNavigationAllowed(text);
  return 0;
}
