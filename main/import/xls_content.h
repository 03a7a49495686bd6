#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavero {

// What an .xls file really holds; the extension alone never decides.
enum class XLSContent { workbookArchive, compoundFile, htmlExport, xmlSpreadsheet, delimitedText };

struct SniffedXLS {
    XLSContent content;
    // The decoded text, for the kinds read as text: part of the bytes sniffed when they needed
    // no converting, so valid only while they are.
    std::string_view text() const { return convertedText ? std::string_view(*convertedText) : bytesText; }

    std::optional<std::string> convertedText;
    std::string_view bytesText;
};

// The text it finds views the bytes, which must outlive the answer.
SniffedXLS sniffXLS(std::string_view bytes);

// Whether decoded .xls text starts like an HTML page or table: white space, processing
// instructions, comments and document type declarations, then an html, table or body tag.
bool looksLikeHTMLExport(std::string_view text);

}
