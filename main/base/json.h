#pragma once

#include "base/error.h"

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavero {

// Objects are std::map underneath, so keys are always sorted and every output is deterministic.
using Json = nlohmann::json;

// Malformed JSON text, or a value that does not have the shape a reader asked for.
class JsonError : public UserFacingError {
public:
    using UserFacingError::UserFacingError;
};

constexpr int defaultJsonDepthLimit = 128;

// Parses untrusted text. Nesting deeper than depthLimit, invalid text and non-finite numbers are
// refused with a JsonError; nothing a peer sends can crash the program.
Json parseJson(std::string_view text, int depthLimit = defaultJsonDepthLimit);
// The same reading with no tree in between: the parser's events go to the handler, which builds
// its own values. Text that parseJson refuses is refused with the same JsonError, once the handler
// has seen what came before the fault.
void parseJsonEvents(std::string_view text, Json::json_sax_t& handler, int depthLimit = defaultJsonDepthLimit);

// Indented two spaces, one member per line, keys sorted.
std::string writePrettyJson(const Json& value);
// No white space; "/" written as "\/" and doubles in shortest round-trip form, the way the
// platform's encoder writes them, so byte-size limits measure the same thing.
std::string writeCompactJson(const Json& value);

// Writes JSON text as it goes, with no tree in between: the text writePrettyJson (indent 2) or
// writeCompactJson (indent 0, "/" as "\/") gives for the same values. Members come out in the
// order they are written, so a caller matching the sorted output writes its keys sorted. Text
// that is not valid UTF-8 and numbers that are not finite are refused with a JsonError.
//
// The text is appended to out, which must outlive the writer. While a value is being written, out
// holds spare room past the text; its size is exact again once the outermost value is complete,
// when a refusal is thrown, and when the writer goes away.
class JsonTextWriter {
public:
    JsonTextWriter(std::string& out, int indent, bool escapeSlash);
    ~JsonTextWriter();
    JsonTextWriter(const JsonTextWriter&) = delete;
    JsonTextWriter& operator=(const JsonTextWriter&) = delete;

    void beginObject() { open('{'); }
    void endObject() { close('}'); }
    void beginArray() { open('['); }
    void endArray() { close(']'); }
    // The next member's key; its value is written next.
    void key(std::string_view name);

    void string(std::string_view text);
    void boolean(bool value);
    void integer(std::int64_t value);
    void null();
    // A number of any kind held in a tree.
    void number(const Json& value);
    // A whole value held in a tree.
    void value(const Json& value);
    // One value already written as compact JSON text, copied as it stands.
    void raw(std::string_view text);

    // Shorthands for one member.
    void member(std::string_view name, std::string_view text);
    void member(std::string_view name, bool value);

private:
    // Room for at least this many more bytes at m_cursor.
    char* room(std::size_t bytes)
    {
        if (static_cast<std::size_t>(m_end - m_cursor) < bytes)
            grow(bytes);
        return m_cursor;
    }
    void grow(std::size_t bytes);
    // Cuts out back to the text written so far.
    void settle();
    // After a value: once the outermost one is complete, out is left exact.
    void endValue()
    {
        if (m_depth == 0)
            settle();
    }
    [[noreturn]] void refuse(const char* message);

    // Room each step asks for beyond its text and indent: the separators, and whole words
    // stored past the end of a text or an indent.
    static constexpr std::size_t slack = 48;
    std::size_t entrySpaces() const { return m_indent > 0 ? static_cast<std::size_t>(m_indent) * m_depth : 0; }
    // These write at out, within room already made, and return where they stopped.
    // Before a value: the comma and line break an entry takes; nothing after a key.
    char* beginValue(char* out, std::size_t spaces);
    char* lineBreak(char* out, std::size_t spaces);
    // The text quoted and escaped, in room for its size and slack; room for a key's ": " is left
    // after it.
    char* quoted(char* out, std::string_view text);
    char* quotedEscaping(char* out, std::string_view text);
    char* keyAt(char* out, std::string_view name);
    // A value written as it stands.
    void plain(std::string_view text);
    void open(char bracket);
    void close(char bracket);

    std::string& m_out;
    // Where the next byte goes, and the end of the room out holds now.
    char* m_cursor = nullptr;
    char* m_end = nullptr;
    // Whether out is longer than the text written, holding that room.
    bool m_spare = false;
    int m_indent;
    bool m_escapeSlash;
    bool m_afterKey = false;
    // How many objects and arrays are open, and whether the innermost has no entry yet.
    std::size_t m_depth = 0;
    bool m_empty = false;
};

// A JSON object kept as the compact text of each member, for answers too large to build as a
// tree: the state of a large event is written once as text, members are replaced whole, and the
// object goes to the page as text. Keys are sorted, as in a Json object, so text() is what
// writeCompactJson gives for the same members.
class JsonTextObject {
public:
    JsonTextObject() = default;
    // The members of an object; any other value is refused with a JsonError.
    explicit JsonTextObject(const Json& object);

    // Sets a member to a value. Text that is not valid UTF-8 is repaired, as it would be shown;
    // a NUL is well-formed and stays one.
    void set(std::string_view key, const Json& value);
    // Sets a member to one value already written by a compact JsonTextWriter (indent 0, "/"
    // escaped).
    void setText(std::string_view key, std::string text);
    void erase(std::string_view key);
    // Removes the member and answers its text; nothing when it is missing.
    std::optional<std::string> take(std::string_view key);

    bool contains(std::string_view key) const;
    // The member read back as a value; null when it is missing.
    Json operator[](std::string_view key) const;
    // The member's text, or nullptr when it is missing.
    const std::string* memberText(std::string_view key) const;

    // The whole object as compact text, and read back as a value.
    std::string text() const;
    Json json() const;

private:
    // Keys are kept repaired, as they are written; every lookup repairs its key the same way, so
    // the last value set under a key wins whatever bytes it came as.
    static std::string storedKey(std::string_view key);

    std::map<std::string, std::string, std::less<>> m_members;
};

// The same JSON value with every text (keys included) made valid UTF-8.
Json withValidUTF8(const Json& value);

// Strict reading of one JSON object. A required key that is missing, null or of another type
// fails; an optional key that is missing or null reads as absent, of another type fails.
// Booleans are only JSON booleans and numbers must be finite. The path names the object in
// error messages ("events[2].people[0]").
class JsonObjectReader {
public:
    explicit JsonObjectReader(const Json& value, std::string path = {});

    std::string string(std::string_view key) const;
    std::optional<std::string> optionalString(std::string_view key) const;
    bool boolean(std::string_view key) const;
    std::optional<bool> optionalBoolean(std::string_view key) const;
    std::int64_t integer(std::string_view key) const;
    double number(std::string_view key) const;
    std::optional<double> optionalNumber(std::string_view key) const;
    JsonObjectReader object(std::string_view key) const;
    std::optional<JsonObjectReader> optionalObject(std::string_view key) const;

    template<typename T>
    std::vector<T> array(std::string_view key, const std::function<T(const Json&, const std::string&)>& decodeElement) const
    {
        return decodeArray(required(key, Json::value_t::array), memberPath(key), decodeElement);
    }

    template<typename T>
    std::optional<std::vector<T>> optionalArray(std::string_view key, const std::function<T(const Json&, const std::string&)>& decodeElement) const
    {
        const Json* value = optional(key, Json::value_t::array);
        if (!value)
            return std::nullopt;
        return decodeArray(*value, memberPath(key), decodeElement);
    }

    const Json& json() const { return m_value; }
    const std::string& path() const { return m_path; }
    std::string memberPath(std::string_view key) const;

    // The member, which must be present, not null and of the given type.
    const Json& required(std::string_view key, Json::value_t type) const;
    // The member of the given type, or nullptr when missing or null.
    const Json* optional(std::string_view key, Json::value_t type) const;

private:
    template<typename T>
    static std::vector<T> decodeArray(const Json& array, const std::string& path, const std::function<T(const Json&, const std::string&)>& decodeElement)
    {
        std::vector<T> result;
        result.reserve(array.size());
        std::size_t index = 0;
        for (const Json& element : array) {
            result.push_back(decodeElement(element, path + "[" + std::to_string(index) + "]"));
            ++index;
        }
        return result;
    }

    const Json& m_value;
    std::string m_path;
};

// The member under the key, or nullptr when the value is no object or has no such member; a
// member holding null is present.
const Json* jsonMember(const Json& object, std::string_view key);
// The same, but only a member of the given type counts.
const Json* jsonMember(const Json& object, std::string_view key, Json::value_t type);

// The JSON type name used in messages: "a string", "an array", ...
std::string jsonTypeDescription(const Json& value);
// The same name for a value of that type.
std::string jsonTypeName(Json::value_t type);

// The refusals of strict reading, by JsonObjectReader and by readers of parse events; the path
// names the value ("events[2].name").
std::string missingValueMessage(std::string_view path);
std::string nullValueMessage(std::string_view path);
std::string wrongTypeMessage(std::string_view path, Json::value_t expected, std::string_view actualType);
std::string tooLargeValueMessage(std::string_view path);
// A value read as an object that is not one; an empty path is the whole data.
std::string notAnObjectMessage(std::string_view path, std::string_view actualType);
// True for JSON numbers of every kind; a double must be finite.
bool isFiniteJsonNumber(const Json& value);
// Whether a double read from JSON ("5.0") stands for a whole number a 64-bit integer holds.
bool isWholeNumber(double number);

}
