// Any bytes as a line from the pipe: decoding never crashes, and a decoded record encodes to a
// line that decodes to the same record.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ipc/protocol.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  if (const auto response = quv::DecodeResponse(line)) {
    const auto again = quv::DecodeResponse(quv::Encode(*response));
    if (!again || *again != *response) __builtin_trap();
  }
  if (const auto request = quv::DecodeRequest(line)) {
    const auto again = quv::DecodeRequest(quv::Encode(*request));
    if (!again || *again != *request) __builtin_trap();
  }
  return 0;
}
