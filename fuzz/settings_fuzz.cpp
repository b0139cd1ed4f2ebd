// A damaged settings file never crashes the reader, and what it reads saves and reads back.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const quv::SettingsRecord record =
      quv::DecodeSettings(std::string_view(reinterpret_cast<const char*>(data), size));
  if (quv::DecodeSettings(quv::EncodeSettings(record)) != record) __builtin_trap();
  return 0;
}
