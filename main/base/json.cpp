#include "base/json.h"

#include "base/ascii.h"
#include "base/text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <glib.h>

namespace tavero {

namespace {

// For each byte, whether a JSON string must escape it: controls, quote and backslash, and in the
// second table "/" as well.
constexpr auto escapeTables = [] {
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

void appendEscapedString(std::string& out, std::string_view text, bool escapeSlash)
{
    const auto& mustEscape = escapeTables[escapeSlash ? 1 : 0];
    std::size_t start = out.size();
    out += '"';
    // Runs of bytes written as they are go out in one append.
    unsigned char highBits = 0;
    std::size_t runStart = 0;
    for (std::size_t index = 0; index < text.size(); ++index) {
        auto character = static_cast<unsigned char>(text[index]);
        highBits |= character;
        if (!mustEscape[character])
            continue;
        out.append(text.data() + runStart, index - runStart);
        runStart = index + 1;
        switch (character) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '/': out += "\\/"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            out += "\\u00";
            ascii::appendHexByte(out, character);
        }
    }
    // What cannot be read back is never written; plain ASCII needs no closer look.
    if ((highBits & 0x80) && !text::isValidUTF8(text)) {
        out.resize(start);
        throw JsonError("Text that is not valid UTF-8 cannot be written as JSON.");
    }
    out.append(text.data() + runStart, text.size() - runStart);
    out += '"';
}

void appendNumber(std::string& out, const Json& value)
{
    char buffer[64];
    std::to_chars_result result {};
    if (value.is_number_unsigned()) {
        result = std::to_chars(buffer, buffer + sizeof buffer, value.get<std::uint64_t>());
    } else if (value.is_number_integer()) {
        result = std::to_chars(buffer, buffer + sizeof buffer, value.get<std::int64_t>());
    } else {
        double number = value.get<double>();
        if (!std::isfinite(number)) {
            // Not representable in JSON; the encoder of the platform refuses it too.
            throw JsonError("A number that is not finite cannot be written as JSON.");
        }
        // Whole numbers are written without a fraction.
        if (number == std::trunc(number) && std::fabs(number) < 9007199254740992.0)
            result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<std::int64_t>(number));
        else
            result = std::to_chars(buffer, buffer + sizeof buffer, number);
    }
    out.append(buffer, result.ptr);
}

void writeValue(JsonTextWriter& writer, const Json& value)
{
    switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
        writer.null();
        break;
    case Json::value_t::boolean:
        writer.boolean(value.get<bool>());
        break;
    case Json::value_t::string:
        writer.string(value.get_ref<const std::string&>());
        break;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
        writer.number(value);
        break;
    case Json::value_t::array:
        writer.beginArray();
        for (const Json& element : value)
            writeValue(writer, element);
        writer.endArray();
        break;
    case Json::value_t::object:
        writer.beginObject();
        for (auto member = value.begin(); member != value.end(); ++member) {
            writer.key(member.key());
            writeValue(writer, member.value());
        }
        writer.endObject();
        break;
    case Json::value_t::binary:
        throw JsonError("Binary data cannot be written as JSON.");
    }
}

bool matchesType(const Json& value, Json::value_t type)
{
    switch (type) {
    case Json::value_t::number_float:
        return isFiniteJsonNumber(value);
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
        if (value.is_number_integer())
            return true;
        if (value.is_number_float()) {
            double number = value.get<double>();
            return std::isfinite(number) && number == std::trunc(number) && std::fabs(number) <= 9223372036854774784.0;
        }
        return false;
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

Json parseJson(std::string_view text, int depthLimit)
{
    // Depth is measured before parsing, in one pass over the text: the library's callback parser
    // would do it too, but it slows down to quadratic time on long arrays of objects.
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char character : text) {
        if (inString) {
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
            if (++depth > depthLimit)
                throw JsonError("The data is nested too deeply.");
        } else if (character == ']' || character == '}') {
            --depth;
        }
    }
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::exception&) {
        // Also numbers that overflow a double, such as 1e999: the parser refuses them.
        throw JsonError("The data is not valid JSON.");
    }
}

std::string writePrettyJson(const Json& value)
{
    std::string out;
    JsonTextWriter writer(out, 2, false);
    writeValue(writer, value);
    return out;
}

std::string writeCompactJson(const Json& value)
{
    std::string out;
    JsonTextWriter writer(out, 0, true);
    writeValue(writer, value);
    return out;
}

JsonTextWriter::JsonTextWriter(std::string& out, int indent, bool escapeSlash)
    : m_out(out)
    , m_indent(indent)
    , m_escapeSlash(escapeSlash)
{
}

void JsonTextWriter::newLine(std::size_t depth)
{
    static constexpr std::string_view breakAndSpaces = "\n                                                                ";
    std::size_t spaces = static_cast<std::size_t>(m_indent) * depth;
    if (spaces < breakAndSpaces.size()) {
        m_out.append(breakAndSpaces.data(), spaces + 1);
    } else {
        m_out += '\n';
        m_out.append(spaces, ' ');
    }
}

void JsonTextWriter::beginEntry()
{
    if (m_hasEntries.empty())
        return;
    if (m_hasEntries.back())
        m_out += ',';
    m_hasEntries.back() = true;
    if (m_indent > 0)
        newLine(m_hasEntries.size());
}

void JsonTextWriter::beginValue()
{
    if (m_afterKey)
        m_afterKey = false;
    else
        beginEntry();
}

void JsonTextWriter::key(std::string_view name)
{
    beginEntry();
    appendEscapedString(m_out, name, m_escapeSlash);
    m_out += m_indent > 0 ? ": " : ":";
    m_afterKey = true;
}

void JsonTextWriter::open(char bracket)
{
    beginValue();
    m_out += bracket;
    m_hasEntries.push_back(false);
}

void JsonTextWriter::close(char bracket)
{
    bool hadEntries = m_hasEntries.back();
    m_hasEntries.pop_back();
    if (hadEntries && m_indent > 0)
        newLine(m_hasEntries.size());
    m_out += bracket;
}

void JsonTextWriter::string(std::string_view text)
{
    beginValue();
    appendEscapedString(m_out, text, m_escapeSlash);
}

void JsonTextWriter::boolean(bool value)
{
    beginValue();
    m_out += value ? "true" : "false";
}

void JsonTextWriter::integer(std::int64_t value)
{
    beginValue();
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    m_out.append(buffer, result.ptr);
}

void JsonTextWriter::null()
{
    beginValue();
    m_out += "null";
}

void JsonTextWriter::number(const Json& value)
{
    beginValue();
    appendNumber(m_out, value);
}

void JsonTextWriter::value(const Json& value)
{
    writeValue(*this, value);
}

void JsonTextWriter::raw(std::string_view text)
{
    beginValue();
    m_out.append(text);
}

namespace {

std::string validUTF8(const std::string& text)
{
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
        return text;
    gchar* repaired = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string result = repaired;
    g_free(repaired);
    return result;
}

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
        text = writeCompactJson(value);
    } catch (const JsonError&) {
        // Only text is repaired; a number that cannot be written is still refused.
        text = writeCompactJson(withValidUTF8(value));
    }
    setText(key, std::move(text));
}

void JsonTextObject::setText(std::string_view key, std::string text)
{
    auto found = m_members.find(key);
    if (found != m_members.end())
        found->second = std::move(text);
    else
        m_members.emplace(validUTF8(std::string(key)), std::move(text));
}

void JsonTextObject::erase(std::string_view key)
{
    auto found = m_members.find(key);
    if (found != m_members.end())
        m_members.erase(found);
}

std::optional<std::string> JsonTextObject::take(std::string_view key)
{
    auto found = m_members.find(key);
    if (found == m_members.end())
        return std::nullopt;
    std::string text = std::move(found->second);
    m_members.erase(found);
    return text;
}

Json JsonTextObject::operator[](std::string_view key) const
{
    const std::string* text = memberText(key);
    return text ? parseJson(*text) : Json();
}

const std::string* JsonTextObject::memberText(std::string_view key) const
{
    auto found = m_members.find(key);
    return found == m_members.end() ? nullptr : &found->second;
}

std::string JsonTextObject::text() const
{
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
    return parseJson(text());
}

Json withValidUTF8(const Json& value)
{
    if (value.is_string())
        return validUTF8(value.get<std::string>());
    if (value.is_array()) {
        Json array = Json::array();
        for (const Json& element : value)
            array.push_back(withValidUTF8(element));
        return array;
    }
    if (value.is_object()) {
        Json object = Json::object();
        for (const auto& [key, member] : value.items())
            object[validUTF8(key)] = withValidUTF8(member);
        return object;
    }
    return value;
}

JsonObjectReader::JsonObjectReader(const Json& value, std::string path)
    : m_value(value)
    , m_path(std::move(path))
{
    if (!value.is_object()) {
        std::string name = m_path.empty() ? "The data" : "“" + m_path + "”";
        throw JsonError(name + " should be an object but is " + jsonTypeDescription(value) + ".");
    }
}

std::string JsonObjectReader::memberPath(std::string_view key) const
{
    if (m_path.empty())
        return std::string(key);
    return m_path + "." + std::string(key);
}

const Json& JsonObjectReader::required(std::string_view key, Json::value_t type) const
{
    auto found = m_value.find(key);
    if (found == m_value.end())
        throw JsonError("The value “" + memberPath(key) + "” is missing.");
    if (found->is_null())
        throw JsonError("The value “" + memberPath(key) + "” is null.");
    if (!matchesType(*found, type))
        throw JsonError("The value “" + memberPath(key) + "” should be " + typeNameFor(type) + " but is " + jsonTypeDescription(*found) + ".");
    return *found;
}

const Json* JsonObjectReader::optional(std::string_view key, Json::value_t type) const
{
    auto found = m_value.find(key);
    if (found == m_value.end() || found->is_null())
        return nullptr;
    if (!matchesType(*found, type))
        throw JsonError("The value “" + memberPath(key) + "” should be " + typeNameFor(type) + " but is " + jsonTypeDescription(*found) + ".");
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
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(INT64_MAX))
            throw JsonError("The value “" + memberPath(key) + "” is too large.");
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_float())
        return static_cast<std::int64_t>(value.get<double>());
    return value.get<std::int64_t>();
}

double JsonObjectReader::number(std::string_view key) const
{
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
    return JsonObjectReader(required(key, Json::value_t::object), memberPath(key));
}

std::optional<JsonObjectReader> JsonObjectReader::optionalObject(std::string_view key) const
{
    if (const Json* value = optional(key, Json::value_t::object))
        return JsonObjectReader(*value, memberPath(key));
    return std::nullopt;
}

}
