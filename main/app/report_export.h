#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavero {

inline constexpr std::string_view reportSaveFailurePrefix = "The report couldn’t be saved: ";

// The name the save panel suggests: the event's name and the supplier joined by " - ", with "/",
// ":", "\" and control characters made "-", cut to whole characters within 220 bytes, then
// " - attendance.csv".
std::string defaultReportFileName(std::string_view eventName, const std::optional<std::string>& supplier);

}
