// The XML parts of an xlsx workbook, read through the safe XML layer as the unzip tool would
// hand them over: the first byte chooses the part, the rest is the part's text.

#include "fuzz/fuzz_support.h"
#include "import/xlsx_workbook.h"
#include "import/xlsx_worksheet.h"

using namespace tavero;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    std::string_view part = fuzz::bytes(data + 1, size - 1);
    fuzz::refusedOrRead([&] {
        switch (data[0] % 5) {
        case 0: {
            WorkbookDelegate workbook;
            SafeXMLParser::parse(part, workbook);
            break;
        }
        case 1: {
            RelationshipsDelegate relationships;
            SafeXMLParser::parse(part, relationships);
            for (const auto& relationship : relationships.targets)
                fuzz::refusedOrRead([&] { worksheetMemberName(relationship.second.target); });
            break;
        }
        case 2: {
            SharedStringsDelegate sharedStrings;
            SafeXMLParser::parse(part, sharedStrings);
            break;
        }
        case 3: {
            const std::vector<std::string> sharedStrings { "Name", "Supplier", "09:00" };
            WorkbookOutputBudget budget;
            WorksheetDelegate worksheet(sharedStrings, budget);
            SafeXMLParser::parse(part, worksheet);
            worksheet.takeRows();
            break;
        }
        default:
            archiveMemberNames(part);
            break;
        }
    });
    return 0;
}
