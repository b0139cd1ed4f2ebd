// Any bytes given to the setup reader end in a link, keys or a Failure; never a crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "setup/link.hpp"
#include "setup/source.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto source = quv::ParseSource(text);
  if (source && source->Link) {
    // Re-reading a stored link may trim a little more (trailing punctuation of a link that came
    // inside a mervo: link), but never grows it.
    std::string url = source->Link->URL;
    for (int round = 0; round < 3; ++round) {
      const auto again = quv::ParseLink(url);
      if (!again) break;
      if (again->URL.size() > url.size()) __builtin_trap();
      url = again->URL;
    }
  }
  quv::ClipboardLink(text);
  return 0;
}
