#pragma once

#include <string>
#include <string_view>

namespace tavero {

// What an .xls file really holds; the extension alone never decides.
enum class XLSContent { workbookArchive, compoundFile, htmlExport, xmlSpreadsheet, delimitedText };

struct SniffedXLS {
    XLSContent content;
    // The decoded text, for the kinds read as text.
    std::string text;
};

SniffedXLS sniffXLS(std::string_view bytes);

// Whether decoded .xls text starts like an HTML page or table: white space, processing
// instructions, comments and document type declarations, then an html, table or body tag.
bool looksLikeHTMLExport(std::string_view text);

}
