#pragma once

#include "base/json.h"
#include "store/records.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavero {

// What an imported sheet would become: the staff records to create, the problems found (each tied
// to a spreadsheet row) and the counts the preview shows.
struct RosterImportAnalysis {
    std::string name;
    std::optional<std::string> eventDate;
    std::vector<std::string> selectedEquipment;
    std::string sheetName;
    std::vector<Person> people;
    Json peopleSample = Json::array();
    Json issues = Json::array();
    std::vector<std::int64_t> ignoredRows;
    std::int64_t placeholderCount = 0;
    std::int64_t duplicateCount = 0;
    std::int64_t errorCount = 0;
    std::int64_t warningCount = 0;
    std::optional<std::string> firstError;

    // The preview stays small however large the sheet; the counts keep growing.
    static constexpr std::size_t maximumIssues = 100;
    static constexpr std::size_t maximumSampleEntries = 10;

    void addIssue(std::int64_t row, std::string_view level, std::string message, bool canIgnore);
    // The preview map sent to the page as "importPreview".
    Json dictionary() const;
};

}
