/*
 * Checks and normalises the email address, password and name a person types. It walks UTF-8 code
 * points with ICU to refuse ill-formed bytes and control or format characters, and to find white
 * space. Each checked form returns the accepted value or throws invalidInput with the sentence the
 * person sees.
 */
#include "online/account_input.h"

#include "base/text.h"
#include "online/online_error.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace tavero {

namespace {

// Calls accept(codePoint) for each code point; false at the first refusal or ill-formed byte.
template<typename Visitor>
bool everyCodePoint(std::string_view text, Visitor accept)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t offset = 0;
    while (offset < length) {
        UChar32 codePoint;
        U8_NEXT(bytes, offset, length, codePoint);
        // U8_NEXT yields a negative code point for an ill-formed sequence.
        if (codePoint < 0 || !accept(codePoint))
            return false;
    }
    return true;
}

bool isControlOrFormat(UChar32 codePoint)
{
    auto category = u_charType(codePoint);
    return category == U_CONTROL_CHAR || category == U_FORMAT_CHAR;
}

}

std::optional<std::string> normalisedEmailAddress(std::string_view typed)
{
    if (!text::isValidUTF8(typed))
        return std::nullopt;
    // UTF-8 is checked first because trimming, lower-casing and counting all work on code points.
    std::string address = text::lowercased(text::trimmed(typed));
    if (text::characterCount(address) > longestEmailAddress)
        return std::nullopt;
    if (!everyCodePoint(address, [](UChar32 codePoint) { return !isControlOrFormat(codePoint); }))
        return std::nullopt;
    static const text::RegularExpression shape("[^\\s@]+@[^\\s@]+\\.[^\\s@]+");
    if (!shape.matchesWhole(address))
        return std::nullopt;
    return address;
}

bool containsWhiteSpace(std::string_view text)
{
    return !everyCodePoint(text, [](UChar32 codePoint) { return !u_isUWhiteSpace(codePoint); });
}

std::string checkedEmailAddress(std::string_view typed)
{
    std::optional<std::string> address = normalisedEmailAddress(typed);
    if (!address)
        throw TaveroOnlineError::invalidInput("Enter a valid email address.");
    return *address;
}

void validatePassword(std::string_view password, bool creating)
{
    std::size_t shortest = creating ? 6 : 1;
    // Bytes that are not UTF-8 count as length 0, which fails both minimums.
    std::size_t length = text::isValidUTF8(password) ? text::characterCount(password) : 0;
    if (length >= shortest && length <= longestPassword && password.size() <= largestPasswordBytes)
        return;
    throw TaveroOnlineError::invalidInput(creating ? "Choose a password between 6 and 128 characters." : "Enter your password.");
}

std::string checkedName(std::string_view typed)
{
    // Text that is not UTF-8 becomes empty and gets the same refusal as a blank name.
    std::string name = text::isValidUTF8(typed) ? text::trimmed(typed) : std::string();
    if (name.empty() || text::characterCount(name) > longestName)
        throw TaveroOnlineError::invalidInput("Enter your name, up to 160 characters.");
    return name;
}

}
