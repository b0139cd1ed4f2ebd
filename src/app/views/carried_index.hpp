// The index of the files carried inside the program, generated at build time from web/.
#pragma once

#include <cstddef>

namespace quv::carried {

struct Entry {
  const char* Name;  // null ends the table
  std::size_t Offset, Size;
};
extern const char* const kBlob;
extern const Entry kEntries[];

}  // namespace quv::carried
