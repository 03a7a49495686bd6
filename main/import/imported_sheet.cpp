/*
 * Builds the JSON object for one imported sheet: name and rows always, and each optional field
 * only when it holds a value.
 */
#include "import/imported_sheet.h"

namespace tavero {

Json ImportedSheet::toJson() const
{
    Json sheet = Json::object();
    sheet["name"] = name;
    Json rowsValue = Json::array();
    for (const Row& row : rows)
        rowsValue.push_back(row);
    sheet["rows"] = std::move(rowsValue);
    if (date1904)
        sheet["date1904"] = *date1904;
    if (eventName)
        sheet["eventName"] = *eventName;
    if (eventDate)
        sheet["eventDate"] = *eventDate;
    if (importNotice)
        sheet["importNotice"] = *importNotice;
    // A false flag is left out rather than written as false.
    if (requiresDefaultSupplier)
        sheet["requiresDefaultSupplier"] = true;
    return sheet;
}

}
