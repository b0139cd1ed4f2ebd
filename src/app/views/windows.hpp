// The program's own windows, for the application to make on first use.
#pragma once

#include "app/shell/surfaces.hpp"

namespace quv {

WindowFactories ProgramWindows();

}  // namespace quv
