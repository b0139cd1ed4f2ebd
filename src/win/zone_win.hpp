// Release planning's zones from the system's own zone data: the per-year rules the registry keeps
// under each zone's key, so past changes (Moscow's +4 years) read as Windows itself reads them.
#pragma once

#include <memory>
#include <string_view>

#include "reminders/zone.hpp"

namespace quv::win {

// A zone of the system's list by its key name ("Russian Standard Time"); null when the system
// has no such zone or cannot list them.
std::shared_ptr<const reminders::Zone> SystemZone(std::string_view keyName);

// Moscow is looked up once, on first use (else the fixed fallback); Local() reads the computer's
// zone at every call (else UTC).
reminders::Zones WinZones();

}  // namespace quv::win
