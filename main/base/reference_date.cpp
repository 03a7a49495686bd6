#include "base/reference_date.h"

#include <cmath>

namespace tavero {

namespace {

TimePoint referenceDate()
{
    return timePointFromUnixSeconds(referenceDateUnixSeconds);
}

}

double secondsSinceReferenceDate(TimePoint instant)
{
    return std::chrono::duration<double>(instant - referenceDate()).count();
}

std::optional<TimePoint> timePointFromReferenceSeconds(double seconds)
{
    // Keeps well inside the clock's tick range (about ±9.2e9 s from 1970), so neither the cast nor
    // the addition of the 2001 offset overflows.
    constexpr double limit = 8.0e9;
    if (!std::isfinite(seconds) || std::fabs(seconds) > limit)
        return std::nullopt;
    auto offset = std::chrono::round<TimePoint::duration>(std::chrono::duration<double>(seconds));
    return referenceDate() + offset;
}

}
