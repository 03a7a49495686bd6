#include "import/xls_content.h"

#include "base/ascii.h"
#include "base/text.h"
#include "import/delimited_text.h"
#include "import/imported_sheet.h"

namespace tavero {

bool looksLikeHTMLExport(std::string_view text)
{
    // One forward scan: each leading construct ends at its first closing sequence, so no input
    // can make the decision take more than linear time.
    struct Construct {
        std::string_view opening;
        std::string_view closing;
    };
    static constexpr Construct skippedConstructs[] = {
        { "<?", "?>" },
        { "<!--", "-->" },
        { "<!doctype", ">" },
    };

    std::size_t offset = text::skipWhiteSpace(text, 0);
    while (true) {
        const Construct* construct = nullptr;
        for (const Construct& candidate : skippedConstructs) {
            if (ascii::startsWithIgnoringCase(text.substr(offset), candidate.opening)) {
                construct = &candidate;
                break;
            }
        }
        if (!construct)
            break;
        std::size_t closing = text.find(construct->closing, offset + construct->opening.size());
        if (closing == std::string_view::npos)
            return false;
        offset = text::skipWhiteSpace(text, closing + construct->closing.size());
    }

    for (std::string_view tag : { "<html", "<table", "<body" }) {
        std::string_view rest = text.substr(offset);
        if (!ascii::startsWithIgnoringCase(rest, tag))
            continue;
        if (rest.size() == tag.size())
            return false;
        if (rest[tag.size()] == '>')
            return true;
        std::size_t next = offset + tag.size();
        return text::isWhiteSpace(text::nextCodePoint(text, next));
    }
    return false;
}

SniffedXLS sniffXLS(std::string_view bytes)
{
    if (bytes.starts_with("PK\x03\x04"))
        return { XLSContent::workbookArchive, {}, {} };
    // Decided before decoding: a binary workbook goes to its reader whether or not its bytes
    // would also pass for text.
    if (bytes.starts_with("\xD0\xCF\x11\xE0"))
        return { XLSContent::compoundFile, {}, {} };

    SniffedXLS sniffed { XLSContent::delimitedText, {}, {} };
    try {
        if (std::optional<std::string_view> inPlace = DelimitedTextReader::textInPlace(bytes))
            sniffed.bytesText = *inPlace;
        else
            sniffed.convertedText = DelimitedTextReader::decodeText(bytes);
    } catch (const SheetError&) {
        // Bytes that are no text in any accepted encoding can only be a binary workbook; that
        // reader explains the failure in its own words.
        return { XLSContent::compoundFile, {}, {} };
    }

    const std::string_view text = sniffed.text();
    std::size_t firstVisible = text::skipWhiteSpace(text, 0);
    if (firstVisible < text.size() && text[firstVisible] == '<') {
        if (looksLikeHTMLExport(text)) {
            sniffed.content = XLSContent::htmlExport;
            return sniffed;
        }
        return { XLSContent::xmlSpreadsheet, {}, {} };
    }
    return sniffed;
}

}
