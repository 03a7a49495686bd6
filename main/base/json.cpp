/*
 * Parses, checks and writes JSON around the Json value type. Parsing refuses raw NUL bytes and
 * nesting that is too deep before the library sees the text. JsonTextWriter writes straight into a
 * caller's string through a cursor: it reserves room ahead of each value and trims the spare room
 * in settle. Strings that need no escaping take a fast path of eight bytes at a time, and text
 * that is not valid UTF-8 is refused. JsonTextObject keeps each member as compact JSON text under
 * a repaired UTF-8 key. JsonObjectReader reads typed members, and its error sentences name each
 * member's dotted path.
 */
#include "base/json.h"

#include "base/text.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

namespace tavero {

namespace {

// For each byte, whether a JSON string must escape it: controls, quote and backslash, and in the
// second table "/" as well.
constexpr auto escapeTables = [] {
    // Index 1 is used when the writer escapes "/" as well, as writeCompactJson's does;
    // writePrettyJson uses index 0.
    std::array<std::array<bool, 256>, 2> tables {};
    for (auto& table : tables) {
        for (int byte = 0; byte < 0x20; ++byte)
            table[byte] = true;
        table['"'] = true;
        table['\\'] = true;
    }
    tables[1]['/'] = true;
    return tables;
}();

// For eight bytes of text read as one word: nonzero when a byte must be escaped in a JSON string
// (below 0x20, a quote, a backslash, "/" when asked). Never zero when one must; beside such a
// byte a plain one may be flagged too, which does no harm as the text then goes the slow way.
std::uint64_t escapeFlags(std::uint64_t word, bool escapeSlash)
{
    // (x - 0x01..01) & ~x sets a byte's high bit when that byte is zero; XOR with a repeated
    // character makes equal bytes zero.
    constexpr std::uint64_t ones = 0x0101010101010101;
    constexpr std::uint64_t highs = ones * 0x80;
    auto zeroBytes = [](std::uint64_t bytes) { return (bytes - ones) & ~bytes; };
    // Subtracting 0x20 from each byte and masking with ~word flags bytes below 0x20: 0x0A gives
    // 0xEA with its high bit set, while 'a' (0x61) gives 0x41 and bytes of 0x80 and above are
    // masked out, so UTF-8 passes.
    std::uint64_t flags = ((word - ones * 0x20) & ~word) | zeroBytes(word ^ (ones * '"')) | zeroBytes(word ^ (ones * '\\'));
    if (escapeSlash)
        flags |= zeroBytes(word ^ (ones * '/'));
    // Only the high bit of each byte is kept; a borrow out of a flagged byte can set its
    // neighbour's, which is the harmless extra flag allowed above.
    return flags & highs;
}

// The number's text in buffer, its length returned; 0 for a number that is not finite.
std::size_t numberText(const Json& value, char (&buffer)[64])
{
    std::to_chars_result result {};
    if (value.is_number_unsigned()) {
        result = std::to_chars(buffer, buffer + sizeof buffer, value.get<std::uint64_t>());
    } else if (value.is_number_integer()) {
        result = std::to_chars(buffer, buffer + sizeof buffer, value.get<std::int64_t>());
    } else {
        double number = value.get<double>();
        // Not representable in JSON; the encoder of the platform refuses it too.
        if (!std::isfinite(number))
            return 0;
        // Whole numbers are written without a fraction.
        if (number == std::trunc(number) && std::fabs(number) < 9007199254740992.0)
            result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<std::int64_t>(number));
        else
            result = std::to_chars(buffer, buffer + sizeof buffer, number);
    }
    return static_cast<std::size_t>(result.ptr - buffer);
}

bool matchesType(const Json& value, Json::value_t type)
{
    switch (type) {
    case Json::value_t::number_float:
        // A float type accepts any finite number, integers included; an integer type accepts a
        // float only when it is whole, so 2.0 counts as a whole number and 2.5 does not.
        return isFiniteJsonNumber(value);
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
        if (value.is_number_integer())
            return true;
        return value.is_number_float() && isWholeNumber(value.get<double>());
    default:
        return value.type() == type;
    }
}

std::string typeNameFor(Json::value_t type)
{
    switch (type) {
    case Json::value_t::string: return "a string";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "a whole number";
    case Json::value_t::number_float: return "a number";
    case Json::value_t::array: return "an array";
    case Json::value_t::object: return "an object";
    default: return "null";
    }
}

}

const Json* jsonMember(const Json& object, std::string_view key)
{
    if (!object.is_object())
        return nullptr;
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

const Json* jsonMember(const Json& object, std::string_view key, Json::value_t type)
{
    const Json* found = jsonMember(object, key);
    // The stored type must match exactly: unlike matchesType, a stored 2.0 is not found when
    // number_integer is asked for.
    return found && found->type() == type ? found : nullptr;
}

bool isFiniteJsonNumber(const Json& value)
{
    if (value.is_number_integer())
        return true;
    return value.is_number_float() && std::isfinite(value.get<double>());
}

std::string jsonTypeDescription(const Json& value)
{
    if (value.is_number_integer())
        return "a whole number";
    return typeNameFor(value.type());
}

bool isWholeNumber(double number)
{
    // The bound keeps a whole value small enough for JsonObjectReader::integer's cast to
    // std::int64_t; NaN and infinities fail the first test.
    return std::isfinite(number) && number == std::trunc(number) && std::fabs(number) <= 9223372036854774784.0;
}

std::string jsonTypeName(Json::value_t type)
{
    return typeNameFor(type);
}

std::string missingValueMessage(std::string_view path)
{
    return "The value “" + std::string(path) + "” is missing.";
}

std::string nullValueMessage(std::string_view path)
{
    return "The value “" + std::string(path) + "” is null.";
}

std::string wrongTypeMessage(std::string_view path, Json::value_t expected, std::string_view actualType)
{
    return "The value “" + std::string(path) + "” should be " + typeNameFor(expected) + " but is " + std::string(actualType) + ".";
}

std::string tooLargeValueMessage(std::string_view path)
{
    return "The value “" + std::string(path) + "” is too large.";
}

std::string notAnObjectMessage(std::string_view path, std::string_view actualType)
{
    // An empty path means the top level, named "The data"; any other path is quoted.
    std::string name = path.empty() ? "The data" : "“" + std::string(path) + "”";
    return name + " should be an object but is " + std::string(actualType) + ".";
}

namespace {

// What both readings refuse before the parser sees the text.
void checkJsonText(std::string_view text, int depthLimit)
{
    // The library's lexer takes a NUL for the end of the input and would accept whatever came
    // before it; a raw NUL is never valid JSON.
    if (std::memchr(text.data(), '\0', text.size()))
        throw JsonError("The data is not valid JSON.");
    // Depth is measured before parsing, in one pass over the text: the library's callback parser
    // would do it too, but it slows down to quadratic time on long arrays of objects.
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char character : text) {
        if (inString) {
            // Inside a string, brackets are only text, and a backslash hides the next character,
            // so \" does not end the string.
            if (escaped)
                escaped = false;
            else if (character == '\\')
                escaped = true;
            else if (character == '"')
                inString = false;
            continue;
        }
        if (character == '"') {
            inString = true;
        } else if (character == '[' || character == '{') {
            // With a limit of 2, "[[1]]" passes and "[[[1]]]" throws at its third bracket.
            if (++depth > depthLimit)
                throw JsonError("The data is nested too deeply.");
        } else if (character == ']' || character == '}') {
            // Closing brackets only count down; mismatched or extra brackets are left for the
            // parser to refuse.
            --depth;
        }
    }
}

}

Json parseJson(std::string_view text, int depthLimit)
{
    checkJsonText(text, depthLimit);
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::exception&) {
        // Also numbers that overflow a double, such as 1e999: the parser refuses them.
        throw JsonError("The data is not valid JSON.");
    }
}

void parseJsonEvents(std::string_view text, Json::json_sax_t& handler, int depthLimit)
{
    checkJsonText(text, depthLimit);
    // Faults in the text, numbers that overflow a double among them, reach the handler's
    // parse_error, which ends the reading.
    if (!Json::sax_parse(text.begin(), text.end(), &handler))
        throw JsonError("The data is not valid JSON.");
}

std::string writePrettyJson(const Json& value)
{
    std::string out;
    // Indent 2 with "/" left bare gives readable text; the compact form below escapes "/" too.
    JsonTextWriter writer(out, 2, false);
    writer.value(value);
    return out;
}

std::string writeCompactJson(const Json& value)
{
    std::string out;
    JsonTextWriter writer(out, 0, true);
    writer.value(value);
    return out;
}

// Writing starts at the string's end, so text already in out is kept; cursor and end coincide
// until grow adds room.
JsonTextWriter::JsonTextWriter(std::string& out, int indent, bool escapeSlash)
    : m_out(out)
    , m_cursor(out.data() + out.size())
    , m_end(m_cursor)
    , m_indent(indent)
    , m_escapeSlash(escapeSlash)
{
}

JsonTextWriter::~JsonTextWriter()
{
    settle();
}

void JsonTextWriter::grow(std::size_t bytes)
{
    // Room is added a slice at a time, so the string zeroes it while it is still in the cache;
    // past its capacity the string doubles, as it does growing by appends.
    constexpr std::size_t slice = 16384;
    // The written length is kept as an offset because resize may move the buffer, which leaves
    // m_cursor and m_end pointing at freed memory.
    std::size_t written = static_cast<std::size_t>(m_cursor - m_out.data());
    // Example: with 100 bytes written, asking for 40 makes the size 100 + 16384, and asking for
    // 20000 makes it 100 + 20000.
    m_out.resize(written + std::max(bytes, slice));
    m_cursor = m_out.data() + written;
    m_end = m_out.data() + m_out.size();
    // m_spare records that the string holds unwritten padding, which settle must trim.
    m_spare = true;
}

void JsonTextWriter::settle()
{
    if (!m_spare)
        return;
    // Cuts the padding past the cursor, so the caller's string holds exactly the text written; the
    // destructor and refuse both depend on this.
    m_out.resize(static_cast<std::size_t>(m_cursor - m_out.data()));
    m_cursor = m_out.data() + m_out.size();
    m_end = m_cursor;
    m_spare = false;
}

void JsonTextWriter::refuse(const char* message)
{
    // Settling before the throw leaves out holding only the text up to the cursor, which callers
    // rewind before refusing a string.
    settle();
    throw JsonError(message);
}

namespace {

// The bytes of text from index to its end, fewer than eight, as one word read in text order, the
// bytes past the end filled with spaces (which are never escaped).
std::uint64_t tailWord(const char* text, std::size_t size, std::size_t index)
{
    std::size_t rest = size - index;
    std::uint64_t word = 0;
    // With at least eight bytes in all, the last eight are loaded and shifted right so the
    // remaining bytes land in the low positions; for 3 remaining, the five bytes before index are
    // shifted out.
    if (size >= 8) {
        std::memcpy(&word, text + size - 8, sizeof word);
        word >>= 8 * (8 - rest);
    } else if (rest >= 4) {
        std::uint32_t low;
        std::uint32_t high;
        std::memcpy(&low, text, sizeof low);
        std::memcpy(&high, text + rest - 4, sizeof high);
        word = low | std::uint64_t { high } << (8 * (rest - 4));
    } else {
        auto byte = [&](std::size_t at) { return std::uint64_t { static_cast<unsigned char>(text[at]) } << (8 * at); };
        // One to three bytes: byte(0), byte(rest / 2) and byte(rest - 1) cover positions 0, 1 and
        // 2 when rest is 3, and repeat a position harmlessly when rest is 1 or 2.
        word = byte(0) | byte(rest / 2) | byte(rest - 1);
    }
    // Spaces fill the positions from rest up, so they pass escapeFlags and are overwritten by
    // whatever is written next.
    return word | (std::uint64_t { 0x2020202020202020 } << (8 * rest));
}

constexpr char thirtyTwoSpaces[] = "                                ";
static_assert(sizeof thirtyTwoSpaces == 33);

}

inline char* JsonTextWriter::lineBreak(char* out, std::size_t spaces)
{
    *out++ = '\n';
    // Up to 32 spaces go out as one fixed copy, cheaper than a fill of variable length, but the
    // pointer advances only by spaces; deeper indents use memset.
    if (spaces <= 32)
        std::memcpy(out, thirtyTwoSpaces, 32);
    else
        std::memset(out, ' ', spaces);
    return out + spaces;
}

inline char* JsonTextWriter::beginValue(char* out, std::size_t spaces)
{
    // A value right after a key takes no comma or line break, and neither does a value at the top
    // level.
    if (m_afterKey) {
        m_afterKey = false;
        return out;
    }
    if (m_depth == 0)
        return out;
    // The first entry of a container gets no comma and each later one does; with indenting, every
    // entry then starts on a new line at its indent.
    if (!m_empty)
        *out++ = ',';
    m_empty = false;
    return m_indent > 0 ? lineBreak(out, spaces) : out;
}

inline char* JsonTextWriter::quoted(char* out, std::string_view text)
{
    // The word tricks below read the bytes in little-endian order; other machines always take the
    // byte-by-byte path.
    if constexpr (std::endian::native != std::endian::little)
        return quotedEscaping(out, text);
    const char* data = text.data();
    std::size_t size = text.size();
    char* opening = out;
    *out++ = '"';
    // Eight bytes at a time; any byte to escape sends the whole text the slow way.
    std::uint64_t highBits = 0;
    std::size_t index = 0;
    for (; index + 8 <= size; index += 8) {
        std::uint64_t word;
        std::memcpy(&word, data + index, sizeof word);
        if (escapeFlags(word, m_escapeSlash))
            return quotedEscaping(opening, text);
        // Words are stored as they pass; if a later word needs escaping, quotedEscaping rewrites
        // from the opening quote over them.
        std::memcpy(out + index, &word, sizeof word);
        // The high bits are gathered so that text that is pure ASCII skips the UTF-8 check.
        highBits |= word;
    }
    if (index < size) {
        // Stored whole: the room holds the spaces past the end, which later bytes overwrite.
        std::uint64_t word = tailWord(data, size, index);
        if (escapeFlags(word, m_escapeSlash))
            return quotedEscaping(opening, text);
        std::memcpy(out + index, &word, sizeof word);
        highBits |= word;
    }
    out += size;
    *out++ = '"';
    // What cannot be read back is never written; plain ASCII needs no closer look.
    if ((highBits & 0x8080808080808080) && !text::isValidUTF8(text)) {
        // Rewinding to the opening quote makes settle drop the refused string entirely.
        m_cursor = opening;
        refuse("Text that is not valid UTF-8 cannot be written as JSON.");
    }
    return out;
}

char* JsonTextWriter::quotedEscaping(char* out, std::string_view text)
{
    const auto& mustEscape = escapeTables[m_escapeSlash ? 1 : 0];
    const char* next = text.data();
    const char* end = next + text.size();
    // Called from quoted, this starts at the opening quote with the cursor moved back there, so
    // room() counts from that point.
    m_cursor = out;
    // Enough when nothing needs escaping; each escape makes room for itself and the rest.
    out = room(text.size() + 2);
    char* opening = out;
    *out++ = '"';
    unsigned char highBits = 0;
    for (;;) {
        for (; next != end; ++next) {
            auto byte = static_cast<unsigned char>(*next);
            if (mustEscape[byte])
                break;
            highBits |= byte;
            *out++ = static_cast<char>(byte);
        }
        if (next == end)
            break;
        // Growing may move the text.
        std::size_t sinceOpening = static_cast<std::size_t>(out - opening);
        m_cursor = out;
        out = room(static_cast<std::size_t>(end - next) + 6);
        opening = out - sinceOpening;
        auto character = static_cast<unsigned char>(*next++);
        *out++ = '\\';
        switch (character) {
        case '"': *out++ = '"'; break;
        case '\\': *out++ = '\\'; break;
        case '/': *out++ = '/'; break;
        case '\b': *out++ = 'b'; break;
        case '\f': *out++ = 'f'; break;
        case '\n': *out++ = 'n'; break;
        case '\r': *out++ = 'r'; break;
        case '\t': *out++ = 't'; break;
        default:
            static constexpr char digits[] = "0123456789abcdef";
            *out++ = 'u';
            *out++ = '0';
            *out++ = '0';
            *out++ = digits[character >> 4];
            *out++ = digits[character & 0xF];
        }
    }
    *out++ = '"';
    if ((highBits & 0x80) && !text::isValidUTF8(text)) {
        m_cursor = opening;
        refuse("Text that is not valid UTF-8 cannot be written as JSON.");
    }
    // The room callers count on after the text.
    m_cursor = out;
    return room(slack);
}

inline char* JsonTextWriter::keyAt(char* out, std::string_view name)
{
    out = quoted(out, name);
    *out++ = ':';
    if (m_indent > 0)
        *out++ = ' ';
    return out;
}

void JsonTextWriter::key(std::string_view name)
{
    std::size_t spaces = entrySpaces();
    // Room for the key, its indent and the following value's slack is reserved at once; a key with
    // escapes grows it inside quotedEscaping.
    m_cursor = keyAt(beginValue(room(name.size() + spaces + 2 * slack), spaces), name);
    m_afterKey = true;
}

void JsonTextWriter::member(std::string_view name, std::string_view text)
{
    std::size_t spaces = entrySpaces();
    char* out = keyAt(beginValue(room(name.size() + text.size() + spaces + 3 * slack), spaces), name);
    // Escaping the key may have used the room meant for the text.
    if (static_cast<std::size_t>(m_end - out) < text.size() + slack) {
        m_cursor = out;
        out = room(text.size() + slack);
    }
    m_cursor = quoted(out, text);
}

void JsonTextWriter::member(std::string_view name, bool value)
{
    std::size_t spaces = entrySpaces();
    char* out = keyAt(beginValue(room(name.size() + spaces + 3 * slack), spaces), name);
    std::string_view text = value ? "true" : "false";
    std::memcpy(out, text.data(), text.size());
    m_cursor = out + text.size();
}

void JsonTextWriter::open(char bracket)
{
    std::size_t spaces = entrySpaces();
    // Depth rises only after the bracket is written, so the bracket is placed as an entry of the
    // outer container; m_empty then spares the first inner entry its comma.
    char* out = beginValue(room(spaces + slack), spaces);
    *out++ = bracket;
    m_cursor = out;
    ++m_depth;
    m_empty = true;
}

void JsonTextWriter::close(char bracket)
{
    bool hadEntries = !m_empty;
    // Depth drops first, so the closing bracket lines up with the opening line's indent; an empty
    // container closes on the same line, as [] or {}.
    --m_depth;
    std::size_t spaces = entrySpaces();
    char* out = room(spaces + slack);
    if (hadEntries && m_indent > 0)
        out = lineBreak(out, spaces);
    *out++ = bracket;
    m_cursor = out;
    // The finished container now counts as an entry of its parent, so the parent's next entry gets
    // a comma.
    m_empty = false;
    endValue();
}

void JsonTextWriter::string(std::string_view text)
{
    std::size_t spaces = entrySpaces();
    char* out = room(text.size() + spaces + 2 * slack);
    m_cursor = quoted(beginValue(out, spaces), text);
    endValue();
}

void JsonTextWriter::plain(std::string_view text)
{
    std::size_t spaces = entrySpaces();
    char* out = beginValue(room(text.size() + spaces + slack), spaces);
    if (!text.empty())
        std::memcpy(out, text.data(), text.size());
    m_cursor = out + text.size();
    endValue();
}

void JsonTextWriter::boolean(bool value)
{
    plain(value ? "true" : "false");
}

void JsonTextWriter::integer(std::int64_t value)
{
    char buffer[32];
    plain({ buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr });
}

void JsonTextWriter::null()
{
    plain("null");
}

void JsonTextWriter::number(const Json& value)
{
    char buffer[64];
    std::size_t length = numberText(value, buffer);
    if (length == 0) {
        // The separator goes out first, as for any value.
        std::size_t spaces = entrySpaces();
        m_cursor = beginValue(room(spaces + slack), spaces);
        refuse("A number that is not finite cannot be written as JSON.");
    }
    plain({ buffer, length });
}

void JsonTextWriter::value(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::null:
    // Discarded values are written as null rather than refused.
    case Json::value_t::discarded:
        null();
        break;
    case Json::value_t::boolean:
        boolean(value.get<bool>());
        break;
    case Json::value_t::string:
        string(value.get_ref<const std::string&>());
        break;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
        number(value);
        break;
    case Json::value_t::array:
        beginArray();
        for (const Json& element : value)
            this->value(element);
        endArray();
        break;
    case Json::value_t::object:
        beginObject();
        for (auto member = value.begin(); member != value.end(); ++member) {
            key(member.key());
            this->value(member.value());
        }
        endObject();
        break;
    case Json::value_t::binary:
        refuse("Binary data cannot be written as JSON.");
    }
}

void JsonTextWriter::raw(std::string_view text)
{
    // The text is copied unchecked and must already be valid JSON; JsonTextObject::text depends on
    // its stored member texts being so.
    plain(text);
}

JsonTextObject::JsonTextObject(const Json& object)
{
    if (!object.is_object())
        throw JsonError("The data should be an object but is " + jsonTypeDescription(object) + ".");
    for (auto member = object.begin(); member != object.end(); ++member)
        set(member.key(), member.value());
}

void JsonTextObject::set(std::string_view key, const Json& value)
{
    std::string text;
    try {
        // Writing the value as it is keeps the usual case to one pass; only when the writer
        // refuses is a repaired copy written, and a second refusal is passed on.
        text = writeCompactJson(value);
    } catch (const JsonError&) {
        // Only text is repaired; a number that cannot be written is still refused.
        text = writeCompactJson(withValidUTF8(value));
    }
    setText(key, std::move(text));
}

std::string JsonTextObject::storedKey(std::string_view key)
{
    // Keys are repaired so that set, erase, contains, take and memberText all find a key with
    // invalid UTF-8 under one spelling.
    return text::repairedUTF8(key);
}

void JsonTextObject::setText(std::string_view key, std::string text)
{
    // insert_or_assign replaces an earlier member with the same key, so text() writes each key
    // once.
    m_members.insert_or_assign(storedKey(key), std::move(text));
}

void JsonTextObject::erase(std::string_view key)
{
    m_members.erase(storedKey(key));
}

bool JsonTextObject::contains(std::string_view key) const
{
    return m_members.find(storedKey(key)) != m_members.end();
}

std::optional<std::string> JsonTextObject::take(std::string_view key)
{
    auto found = m_members.find(storedKey(key));
    if (found == m_members.end())
        return std::nullopt;
    std::string text = std::move(found->second);
    m_members.erase(found);
    return text;
}

Json JsonTextObject::operator[](std::string_view key) const
{
    const std::string* text = memberText(key);
    // A missing member reads as Json null, the same as a stored null.
    return text ? parseJson(*text) : Json();
}

const std::string* JsonTextObject::memberText(std::string_view key) const
{
    auto found = m_members.find(storedKey(key));
    return found == m_members.end() ? nullptr : &found->second;
}

std::string JsonTextObject::text() const
{
    // Estimate: two braces, and for each member its key and text plus two quotes, a colon and a
    // comma; keys that need escaping grow past it.
    std::size_t size = 2;
    for (const auto& [key, text] : m_members)
        size += key.size() + text.size() + 4;
    std::string out;
    out.reserve(size);
    JsonTextWriter writer(out, 0, true);
    writer.beginObject();
    for (const auto& [key, text] : m_members) {
        writer.key(key);
        writer.raw(text);
    }
    writer.endObject();
    return out;
}

Json JsonTextObject::json() const
{
    // The object goes through its text, so each call parses the whole object again.
    return parseJson(text());
}

Json withValidUTF8(const Json& value)
{
    // The whole value is rebuilt with every string and key repaired; numbers, booleans and null
    // are copied as they are.
    if (value.is_string())
        return text::repairedUTF8(value.get_ref<const std::string&>());
    if (value.is_array()) {
        Json array = Json::array();
        for (const Json& element : value)
            array.push_back(withValidUTF8(element));
        return array;
    }
    if (value.is_object()) {
        Json object = Json::object();
        for (const auto& [key, member] : value.items())
            object[text::repairedUTF8(key)] = withValidUTF8(member);
        return object;
    }
    return value;
}

JsonObjectReader::JsonObjectReader(const Json& value, std::string path)
    : m_value(value)
    , m_path(std::move(path))
{
    if (!value.is_object())
        throw JsonError(notAnObjectMessage(m_path, jsonTypeDescription(value)));
}

std::string JsonObjectReader::memberPath(std::string_view key) const
{
    // Paths join with dots: a reader at "account" names its member "account.name", and the
    // top-level reader names it "name".
    if (m_path.empty())
        return std::string(key);
    return m_path + "." + std::string(key);
}

const Json& JsonObjectReader::required(std::string_view key, Json::value_t type) const
{
    auto found = m_value.find(key);
    if (found == m_value.end())
        throw JsonError(missingValueMessage(memberPath(key)));
    // A null value is reported apart from a missing one, so the message says which it is.
    if (found->is_null())
        throw JsonError(nullValueMessage(memberPath(key)));
    if (!matchesType(*found, type))
        throw JsonError(wrongTypeMessage(memberPath(key), type, jsonTypeDescription(*found)));
    return *found;
}

const Json* JsonObjectReader::optional(std::string_view key, Json::value_t type) const
{
    auto found = m_value.find(key);
    // For optional members, absent and null both mean not given, but a present value of the wrong
    // type still throws.
    if (found == m_value.end() || found->is_null())
        return nullptr;
    if (!matchesType(*found, type))
        throw JsonError(wrongTypeMessage(memberPath(key), type, jsonTypeDescription(*found)));
    return &*found;
}

std::string JsonObjectReader::string(std::string_view key) const
{
    return required(key, Json::value_t::string).get<std::string>();
}

std::optional<std::string> JsonObjectReader::optionalString(std::string_view key) const
{
    if (const Json* value = optional(key, Json::value_t::string))
        return value->get<std::string>();
    return std::nullopt;
}

bool JsonObjectReader::boolean(std::string_view key) const
{
    return required(key, Json::value_t::boolean).get<bool>();
}

std::optional<bool> JsonObjectReader::optionalBoolean(std::string_view key) const
{
    if (const Json* value = optional(key, Json::value_t::boolean))
        return value->get<bool>();
    return std::nullopt;
}

std::int64_t JsonObjectReader::integer(std::string_view key) const
{
    const Json& value = required(key, Json::value_t::number_integer);
    // number_integer also accepts unsigned values above INT64_MAX; those are refused as too large.
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(INT64_MAX))
            throw JsonError(tooLargeValueMessage(memberPath(key)));
        return static_cast<std::int64_t>(number);
    }
    // A whole float such as 3.0 passes matchesType, and isWholeNumber's bound keeps this cast in
    // range.
    if (value.is_number_float())
        return static_cast<std::int64_t>(value.get<double>());
    return value.get<std::int64_t>();
}

double JsonObjectReader::number(std::string_view key) const
{
    // number_float accepts integers too, so 7 reads as 7.0.
    return required(key, Json::value_t::number_float).get<double>();
}

std::optional<double> JsonObjectReader::optionalNumber(std::string_view key) const
{
    if (const Json* value = optional(key, Json::value_t::number_float))
        return value->get<double>();
    return std::nullopt;
}

JsonObjectReader JsonObjectReader::object(std::string_view key) const
{
    // Nested readers carry the dotted path into their own error messages.
    return JsonObjectReader(required(key, Json::value_t::object), memberPath(key));
}

std::optional<JsonObjectReader> JsonObjectReader::optionalObject(std::string_view key) const
{
    if (const Json* value = optional(key, Json::value_t::object))
        return JsonObjectReader(*value, memberPath(key));
    return std::nullopt;
}

}
