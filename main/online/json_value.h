#pragma once

#include "base/json.h"

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

namespace tavero {

// One JSON value as the online client exchanges it with its callers: request bodies,
// accounts-function payloads and replies. Every number is a double.
class TaveroJSONValue {
public:
    using Object = std::map<std::string, TaveroJSONValue>;
    using Array = std::vector<TaveroJSONValue>;

    enum class Kind { string, number, boolean, object, array, null };

    TaveroJSONValue() = default; // null
    TaveroJSONValue(std::nullptr_t) { }
    TaveroJSONValue(std::string text) : m_value(std::move(text)) { }
    TaveroJSONValue(const char* text) : m_value(std::string(text)) { }
    TaveroJSONValue(double number) : m_value(number) { }
    TaveroJSONValue(int number) : m_value(static_cast<double>(number)) { }
    TaveroJSONValue(bool flag) : m_value(flag) { }
    TaveroJSONValue(Object members) : m_value(std::move(members)) { }
    TaveroJSONValue(Array elements) : m_value(std::move(elements)) { }

    // Decodes one JSON value, trying null, boolean, text, number, object and array in that
    // order, so true and false always stay booleans. Throws JsonError for a non-finite number
    // or a value of no JSON kind.
    static TaveroJSONValue fromJson(const Json& value);
    // A JSON object whose members are decoded as above; anything else throws JsonError.
    static Object objectFromJson(const Json& value);
    Json toJson() const;
    static Json toJson(const Object& members);

    // The loosely typed payload form used by the page bridge and the workspace's state:
    // the same content with every number a double.
    Json payloadValue() const;
    // Writes the payload value as JSON text and decodes that text; a value that cannot be
    // written (a non-finite number, text that is not UTF-8, nesting too deep) throws JsonError.
    static TaveroJSONValue fromPayloadValue(const Json& payload);

    Kind kind() const { return static_cast<Kind>(m_value.index()); }
    bool isNull() const { return kind() == Kind::null; }
    const std::string* stringValue() const { return std::get_if<std::string>(&m_value); }
    std::optional<double> numberValue() const;
    std::optional<bool> boolValue() const;
    const Object* objectValue() const { return std::get_if<Object>(&m_value); }
    const Array* arrayValue() const { return std::get_if<Array>(&m_value); }

    bool operator==(const TaveroJSONValue& other) const { return m_value == other.m_value; }

private:
    // Alternatives in the order of Kind.
    std::variant<std::string, double, bool, Object, Array, std::monostate> m_value { std::monostate {} };
};

using TaveroJSONObject = TaveroJSONValue::Object;

std::ostream& operator<<(std::ostream& stream, const TaveroJSONValue& value);

}
