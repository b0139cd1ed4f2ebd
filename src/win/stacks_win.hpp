// The call stacks of every thread of this process, written as text for a hang report.
#pragma once

#include <string>

namespace quv::win {

// Creates or truncates the file at path and writes each thread's stack into it; false when the
// file cannot be created.
bool WriteThreadStacks(const std::string& path);

}  // namespace quv::win
