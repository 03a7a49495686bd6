#pragma once

// A small writer of BIFF records and workbook streams for tests: just enough of the format to
// build the fixtures that the reader's tests need, hostile ones included.

#include <cstdint>
#include <cstring>
#include <string>
#include <unicode/unistr.h>
#include <vector>

namespace tavero::test::biff {

inline std::string u8(std::uint8_t value)
{
    return std::string(1, static_cast<char>(value));
}

inline std::string u16(std::uint16_t value)
{
    return { static_cast<char>(value & 0xFF), static_cast<char>(value >> 8) };
}

inline std::string u32(std::uint32_t value)
{
    return u16(static_cast<std::uint16_t>(value & 0xFFFF)) + u16(static_cast<std::uint16_t>(value >> 16));
}

inline std::string f64(double value)
{
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return u32(static_cast<std::uint32_t>(bits)) + u32(static_cast<std::uint32_t>(bits >> 32));
}

inline std::u16string utf16(const std::string& utf8)
{
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(utf8);
    return std::u16string(reinterpret_cast<const char16_t*>(text.getBuffer()), static_cast<std::size_t>(text.length()));
}

inline std::string record(std::uint16_t type, const std::string& data)
{
    return u16(type) + u16(static_cast<std::uint16_t>(data.size())) + data;
}

constexpr std::uint16_t biff5 = 0x0500;
constexpr std::uint16_t biff8 = 0x0600;

inline std::string bof(std::uint16_t version, std::uint16_t substream)
{
    std::string data = u16(version) + u16(substream) + u16(0x0DBB) + u16(0x07CC);
    if (version == biff8)
        data += u32(0) + u32(0x0206);
    return record(0x0809, data);
}

inline std::string eof()
{
    return record(0x000A, "");
}

// The characters of a BIFF8 string: 8-bit when every unit fits, otherwise UTF-16LE.
inline std::string characters(const std::u16string& text, bool wide)
{
    std::string bytes;
    for (char16_t unit : text)
        bytes += wide ? u16(unit) : u8(static_cast<std::uint8_t>(unit));
    return bytes;
}

inline bool needsWide(const std::u16string& text)
{
    for (char16_t unit : text)
        if (unit > 0xFF)
            return true;
    return false;
}

// One BIFF8 string (count, options, characters), written in one piece.
inline std::string unicodeString(const std::string& utf8, bool shortCount = false)
{
    std::u16string text = utf16(utf8);
    bool wide = needsWide(text);
    std::string count = shortCount ? u8(static_cast<std::uint8_t>(text.size())) : u16(static_cast<std::uint16_t>(text.size()));
    return count + u8(wide ? 1 : 0) + characters(text, wide);
}

inline std::string cellHeader(std::uint16_t row, std::uint16_t column)
{
    return u16(row) + u16(column) + u16(0x0F);
}

inline std::string labelSST(std::uint16_t row, std::uint16_t column, std::uint32_t index)
{
    return record(0x00FD, cellHeader(row, column) + u32(index));
}

inline std::string label8(std::uint16_t row, std::uint16_t column, const std::string& utf8)
{
    return record(0x0204, cellHeader(row, column) + unicodeString(utf8));
}

// BIFF5 LABEL: a 16-bit length and the bytes, already in the workbook's code page.
inline std::string label5(std::uint16_t row, std::uint16_t column, const std::string& codePageBytes)
{
    return record(0x0204, cellHeader(row, column) + u16(static_cast<std::uint16_t>(codePageBytes.size())) + codePageBytes);
}

inline std::string number(std::uint16_t row, std::uint16_t column, double value)
{
    return record(0x0203, cellHeader(row, column) + f64(value));
}

inline std::string rk(std::uint16_t row, std::uint16_t column, std::uint32_t value)
{
    return record(0x027E, cellHeader(row, column) + u32(value));
}

// An RK value holding a whole number (bit 1), optionally divided by 100 (bit 0).
inline std::uint32_t rkInteger(std::int32_t value, bool hundredths = false)
{
    return static_cast<std::uint32_t>(value) << 2 | 0x02 | (hundredths ? 0x01 : 0x00);
}

inline std::string mulrk(std::uint16_t row, std::uint16_t firstColumn, const std::vector<std::uint32_t>& values)
{
    std::string data = u16(row) + u16(firstColumn);
    for (std::uint32_t value : values)
        data += u16(0x0F) + u32(value);
    data += u16(static_cast<std::uint16_t>(firstColumn + values.size() - 1));
    return record(0x00BD, data);
}

inline std::string boolErr(std::uint16_t row, std::uint16_t column, std::uint8_t value, bool isError)
{
    return record(0x0205, cellHeader(row, column) + u8(value) + u8(isError ? 1 : 0));
}

// FORMULA with a cached number.
inline std::string formulaNumber(std::uint16_t row, std::uint16_t column, double value)
{
    return record(0x0006, cellHeader(row, column) + f64(value) + u16(0) + u32(0) + u16(0));
}

// FORMULA with a cached non-number result: type 0 string, 1 boolean, 2 error, 3 empty.
inline std::string formulaResult(std::uint16_t row, std::uint16_t column, std::uint8_t type, std::uint8_t value = 0)
{
    std::string result = u8(type) + u8(0) + u8(value) + u8(0) + u16(0) + u16(0xFFFF);
    return record(0x0006, cellHeader(row, column) + result + u16(0) + u32(0) + u16(0));
}

inline std::string formulaString8(const std::string& utf8)
{
    return record(0x0207, unicodeString(utf8));
}

inline std::string sharedFormula()
{
    return record(0x04BC, u16(0) + u16(0) + u8(0) + u8(0) + u8(0) + u8(1) + u16(0));
}

inline std::string filePass()
{
    return record(0x002F, u16(0) + u16(0x0001) + u16(0x0001));
}

inline std::string codePage(std::uint16_t value)
{
    return record(0x0042, u16(value));
}

inline std::string dateMode(bool date1904)
{
    return record(0x0022, u16(date1904 ? 1 : 0));
}

// SST record data (before any CONTINUE): total and unique counts, then the string bytes.
inline std::string sstData(std::uint32_t uniqueCount, const std::string& stringBytes)
{
    return u32(uniqueCount) + u32(uniqueCount) + stringBytes;
}

inline std::string sst(const std::vector<std::string>& utf8Strings)
{
    std::string bytes;
    for (const std::string& text : utf8Strings)
        bytes += unicodeString(text);
    return record(0x00FC, sstData(static_cast<std::uint32_t>(utf8Strings.size()), bytes));
}

inline std::string continueRecord(const std::string& data)
{
    return record(0x003C, data);
}

struct Sheet {
    // BIFF8: the UTF-8 name; BIFF5: the name's bytes in the workbook's code page.
    std::string name;
    std::vector<std::string> records;
    std::uint8_t sheetType = 0;
    std::uint8_t visibility = 0;
};

inline std::string boundSheet(std::uint16_t version, std::uint32_t offset, const Sheet& sheet)
{
    std::string data = u32(offset) + u8(sheet.visibility) + u8(sheet.sheetType);
    if (version == biff8)
        data += unicodeString(sheet.name, true);
    else
        data += u8(static_cast<std::uint8_t>(sheet.name.size())) + sheet.name;
    return record(0x0085, data);
}

// A whole workbook stream: globals (BOF, the given records, one BOUNDSHEET per sheet, EOF)
// followed by each sheet's substream (BOF, its records, EOF).
inline std::string workbookStream(std::uint16_t version, const std::vector<std::string>& globals, const std::vector<Sheet>& sheets)
{
    std::string head = bof(version, 0x0005);
    for (const std::string& item : globals)
        head += item;
    std::size_t listingSize = 0;
    for (const Sheet& sheet : sheets)
        listingSize += boundSheet(version, 0, sheet).size();
    std::uint32_t offset = static_cast<std::uint32_t>(head.size() + listingSize + eof().size());

    std::string listing;
    std::string bodies;
    for (const Sheet& sheet : sheets) {
        listing += boundSheet(version, offset + static_cast<std::uint32_t>(bodies.size()), sheet);
        std::string body = bof(version, sheet.sheetType == 0 ? 0x0010 : 0x0020);
        for (const std::string& item : sheet.records)
            body += item;
        body += eof();
        bodies += body;
    }
    return head + listing + eof() + bodies;
}

inline std::string workbookStream8(const std::vector<std::string>& globals, const std::vector<Sheet>& sheets)
{
    return workbookStream(biff8, globals, sheets);
}

}
