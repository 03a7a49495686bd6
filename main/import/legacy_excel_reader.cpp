/*
 * Turns legacy .xls bytes into sheets. Bytes that start with the compound-file signature are
 * opened as a container, and their single workbook stream is copied out and parsed. Any other
 * bytes are parsed directly as a BIFF stream. The rvalue overload releases the file's bytes before
 * parsing, so only the stream copy stays in memory.
 */
#include "import/legacy_excel_reader.h"

#include "base/text.h"
#include "import/biff_workbook.h"
#include "import/compound_workbook.h"
#include "import/legacy_excel_error.h"

namespace tavero {

namespace {

bool isCompoundFile(std::string_view bytes)
{
    static constexpr std::string_view signature { "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8 };
    return bytes.starts_with(signature);
}

}

std::vector<ImportedSheet> LegacyExcelReader::read(std::string_view bytes)
{
    if (!isCompoundFile(bytes))
        return BIFFWorkbook(bytes).read();
    std::string stream = workbookStream(CompoundWorkbook::open(bytes));
    return BIFFWorkbook(stream).read();
}

std::vector<ImportedSheet> LegacyExcelReader::read(std::string&& bytes)
{
    // Without the signature there is no container to release, so the view overload parses the
    // bytes in place.
    if (!isCompoundFile(bytes))
        return read(std::string_view(bytes));
    std::string stream = workbookStream(CompoundWorkbook::open(bytes));
    // The container holds a copy of the stream and more; it need not stay beside the sheets.
    std::string().swap(bytes);
    return BIFFWorkbook(stream).read();
}

std::string LegacyExcelReader::workbookStream(const CompoundWorkbook& container)
{
    CompoundWorkbook::Directory directory = container.directory();
    const CompoundWorkbook::Stream* workbook = nullptr;
    for (const CompoundWorkbook::Stream& stream : directory.streams) {
        // Names are compared lowercased, so WORKBOOK or book also match.
        std::string name = text::lowercased(stream.name);
        if (name != "workbook" && name != "book")
            continue;
        // A Workbook beside a Book leaves it open which one the user meant.
        if (workbook)
            throw LegacyExcelError::unreadable("second workbook stream");
        workbook = &stream;
    }
    if (!workbook)
        throw LegacyExcelError::unreadable("no workbook stream");
    // A zero-size stream is refused here and never reaches the BIFF parser.
    if (workbook->size == 0)
        throw LegacyExcelError::unreadable("empty workbook stream");
    return container.read(directory, *workbook);
}

}
