#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct UConverter;

namespace tavero {

// Decodes the byte text of BIFF5 workbooks in the workbook's Windows code page. A code page
// without a known encoding, or bytes that do not decode in it, throw LegacyExcelError with the
// encoding sentence. The converter is kept between calls while the code page stays the same.
class BIFFCodePage {
public:
    BIFFCodePage();
    ~BIFFCodePage();
    BIFFCodePage(const BIFFCodePage&) = delete;
    BIFFCodePage& operator=(const BIFFCodePage&) = delete;

    std::string decode(std::uint32_t codepage, std::string_view bytes);

private:
    struct ConverterCloser {
        void operator()(UConverter*) const;
    };

    std::unique_ptr<UConverter, ConverterCloser> m_converter;
    std::uint32_t m_codepage = 0;
};

}
