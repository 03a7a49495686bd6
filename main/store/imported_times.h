#pragma once

#include "base/text.h"
#include "store/store.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unicode/smpdtfmt.h>
#include <unordered_map>
#include <variant>
#include <vector>

namespace tavero {

// The whole text as the C-locale strtod reads it (no white space around it; hexadecimal,
// infinity and NaN included), whatever locale the process runs in.
std::optional<double> numberValue(std::string_view text);

// What reading imported times needs from the store, built once per store.
struct TaveroStore::ImportedDateReaders {
    explicit ImportedDateReaders(const icu::Calendar& storeCalendar);

    // The store's calendar, moving a skipped wall time forward and taking the first of a repeated one.
    std::unique_ptr<icu::Calendar> calendar;
    text::RegularExpression clockTime;
    // Day-first "en_GB" patterns, strict, tried in order.
    std::vector<std::unique_ptr<icu::SimpleDateFormat>> dateFormats;
};

// Reads the planned-time cells of one analysis, converting each distinct cell text once; every row
// still gets its own row number and field in a refusal.
class PlannedTimeCache {
public:
    PlannedTimeCache(const TaveroStore& store, bool date1904);

    std::optional<std::string> checkedPlannedTime(const std::string& text, std::int64_t row, std::string_view field);

private:
    struct Problem {
        std::string text;
    };
    using CachedPlannedTime = std::variant<std::optional<std::string>, Problem>;

    const TaveroStore& m_store;
    bool m_date1904;
    std::unordered_map<std::string, CachedPlannedTime> m_entries;
};

}
