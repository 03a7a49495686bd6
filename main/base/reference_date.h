#pragma once

#include "base/time.h"

#include <optional>

namespace tavero {

// Records in the keyring keep dates as seconds since 2001-01-01T00:00:00Z (Unix 978307200), as
// fractional JSON numbers, so a record written here reads on the original platform and back.
inline constexpr long long referenceDateUnixSeconds = 978307200;

double secondsSinceReferenceDate(TimePoint instant);
// Absent for a number that is not finite or lies outside the clock's range (about 250 years either side of 2001).
std::optional<TimePoint> timePointFromReferenceSeconds(double seconds);

}
