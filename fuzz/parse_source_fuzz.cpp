// Any bytes given to the setup reader end in a link, keys or a Failure; never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "setup/link.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto source = quv::ParseSource(text);
  if (source && source->Link) {
    // Re-reading a stored link settles at once: the second reading changes nothing more. (The
    // first may still trim punctuation that a link inside a mervo: link ended with.)
    const auto again = quv::ParseLink(source->Link->URL);
    if (again) {
      const auto third = quv::ParseLink(again->URL);
      if (!third || third->URL != again->URL) __builtin_trap();
    }
  }
  quv::ClipboardLink(text);
  return 0;
}
