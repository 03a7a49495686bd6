#pragma once

#include "import/imported_sheet.h"
#include "import/safe_xml.h"
#include "import/xlsx_worksheet.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tavero {

class SpreadsheetFile;

// Sheets of an xlsx workbook, in workbook order, each with its date system; read through the
// system's unzip tool without extracting to disk. Throws SheetError.
std::vector<ImportedSheet> readXLSX(const SpreadsheetFile& archive);

// The workbook part: sheet names with their relationship ids, and the date system.
class WorkbookDelegate final : public SafeXMLDelegate {
public:
    static constexpr std::size_t maximumSheets = 100;

    struct Sheet {
        std::string name;
        std::string id;
        bool operator==(const Sheet&) const = default;
    };

    void elementStarted(std::string_view name, const Attributes& attributes) override;

    std::vector<Sheet> sheets;
    bool date1904 = false;
};

// The workbook's relationships part: where each relationship id points.
class RelationshipsDelegate final : public SafeXMLDelegate {
public:
    struct Target {
        std::string target;
        std::string type;
        bool external = false;
        bool operator==(const Target&) const = default;
    };

    void elementStarted(std::string_view name, const Attributes& attributes) override;

    std::map<std::string, Target> targets;
};

// The shared-strings part: each string item's text runs joined, phonetic runs left out.
class SharedStringsDelegate final : public SafeXMLDelegate {
public:
    static constexpr std::size_t maximumStrings = 500'000;

    void elementStarted(std::string_view name, const Attributes& attributes) override;
    void charactersFound(std::string_view characters) override;
    void elementEnded(std::string_view name) override;

    std::vector<std::string> strings;

private:
    std::string m_text;
    TextRuns m_runs;
};

// The member names of an archive listing: its lines, split at every kind of line break (LF, CR,
// CR LF, vertical tab, form feed, U+0085, U+2028, U+2029), empty ones dropped.
std::set<std::string, std::less<>> archiveMemberNames(std::string_view listing);

// The archive member a worksheet relationship's target names: from the package root when it
// starts with "/", otherwise from the workbook's folder "xl/". Throws SheetError when the target
// climbs above the package root.
std::string worksheetMemberName(std::string_view target);

}
