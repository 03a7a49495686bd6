#include "import/biff_text.h"

#include "base/text.h"
#include "import/legacy_excel_error.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <vector>

namespace tavero {

namespace {

LegacyExcelError unsupportedEncoding()
{
    return LegacyExcelError("This older Excel file uses an unsupported text encoding. Save a UTF-8 CSV or .xlsx copy and try again.");
}

// Windows code-page numbers that older workbooks record, with the converter that reads them.
const char* converterName(std::uint32_t codepage)
{
    switch (codepage) {
    case 367: return "US-ASCII";
    case 437: return "ibm-437";
    case 720: return "ibm-720";
    case 737: return "ibm-737";
    case 775: return "ibm-775";
    case 850: return "ibm-850";
    case 852: return "ibm-852";
    case 855: return "ibm-855";
    case 857: return "ibm-857";
    case 858: return "ibm-858";
    case 860: return "ibm-860";
    case 861: return "ibm-861";
    case 862: return "ibm-862";
    case 863: return "ibm-863";
    case 864: return "ibm-864";
    case 865: return "ibm-865";
    case 866: return "ibm-866";
    case 869: return "ibm-869";
    case 874: return "windows-874";
    case 932: return "windows-932";
    case 936: return "windows-936";
    case 949: return "windows-949";
    case 950: return "windows-950";
    case 1250: return "windows-1250";
    case 1251: return "windows-1251";
    case 1252: return "windows-1252";
    case 1253: return "windows-1253";
    case 1254: return "windows-1254";
    case 1255: return "windows-1255";
    case 1256: return "windows-1256";
    case 1257: return "windows-1257";
    case 1258: return "windows-1258";
    case 10000: return "macintosh";
    case 10006: return "x-mac-greek";
    case 10007: return "x-mac-cyrillic";
    case 10029: return "x-mac-centraleurope";
    case 10081: return "x-mac-turkish";
    // Excel writes these two for the Apple Roman and the old Windows ANSI sets.
    case 32768: return "macintosh";
    case 32769: return "windows-1252";
    default: return nullptr;
    }
}

}

BIFFCodePage::BIFFCodePage() = default;
BIFFCodePage::~BIFFCodePage() = default;

void BIFFCodePage::ConverterCloser::operator()(UConverter* converter) const
{
    ucnv_close(converter);
}

std::string BIFFCodePage::decode(std::uint32_t codepage, std::string_view bytes)
{
    if (!m_converter || m_codepage != codepage) {
        m_converter.reset();
        const char* name = converterName(codepage);
        if (!name)
            throw unsupportedEncoding();
        UErrorCode status = U_ZERO_ERROR;
        UConverter* converter = ucnv_open(name, &status);
        if (U_FAILURE(status) || !converter)
            throw unsupportedEncoding();
        m_converter.reset(converter);
        // Stop at the first byte the code page does not define instead of substituting it.
        status = U_ZERO_ERROR;
        ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
        if (U_FAILURE(status)) {
            m_converter.reset();
            throw unsupportedEncoding();
        }
        m_codepage = codepage;
    }
    if (bytes.empty())
        return {};

    // A single byte never yields more than two UTF-16 units in any of the code pages above.
    std::vector<UChar> units(bytes.size() * 2 + 1);
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = ucnv_toUChars(m_converter.get(), units.data(), static_cast<int32_t>(units.size()), bytes.data(), static_cast<int32_t>(bytes.size()), &status);
    if (U_FAILURE(status))
        throw unsupportedEncoding();
    return text::utf8FromUTF16(std::u16string_view(reinterpret_cast<const char16_t*>(units.data()), static_cast<std::size_t>(length)));
}

}
