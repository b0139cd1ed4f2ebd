// Placeholder until the stack writer lands: no report is written.
#include "win/stacks_win.hpp"

namespace quv::win {

bool WriteThreadStacks(const std::string&) {
  return false;
}

}  // namespace quv::win
