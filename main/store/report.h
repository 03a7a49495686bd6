#pragma once

#include <optional>
#include <string>

namespace tavero {

// The attendance report of the current event, with the event and roster revision it was built
// from, so a caller that builds it twice can tell whether the roster changed in between.
struct AttendanceReport {
    std::string csv;
    std::string eventName;
    std::optional<std::string> supplier;
    std::string eventID;
    std::string rosterRevision;

    bool operator==(const AttendanceReport&) const = default;
};

}
