// libFuzzer entry for the legacy .xls reader: any bytes, compound file or bare BIFF stream, must
// either read or be refused with LegacyExcelError. Anything else (another exception, a crash, a
// sanitizer report, a hang) is a finding.

#include "import/legacy_excel_error.h"
#include "import/legacy_excel_reader.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        tavero::LegacyExcelReader::read(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const tavero::LegacyExcelError&) {
    }
    return 0;
}
