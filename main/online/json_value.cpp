/*
 * Converts between the project's Json type and TaveroJSONValue. Nested values are decoded
 * recursively under a depth limit, and any number that is not finite is refused. Every number
 * becomes a double. Values are written back recursively, and the payload form is the Json type
 * itself. The accessors give nothing when the kind differs, and the stream operator prints a
 * placeholder instead of throwing.
 */
#include "online/json_value.h"

#include <cmath>

namespace tavero {

namespace {

TaveroJSONValue decode(const Json& value, int depth)
{
    // The top value is depth 0 and each level of object or array adds one, so the limit counts
    // nesting levels below the top.
    if (depth > defaultJsonDepthLimit)
        throw JsonError("The JSON value is nested too deeply.");
    if (value.is_null())
        return TaveroJSONValue();
    if (value.is_boolean())
        return TaveroJSONValue(value.get<bool>());
    if (value.is_string())
        return TaveroJSONValue(value.get<std::string>());
    if (value.is_number()) {
        // Integers are read as doubles too, so very large integers may lose precision.
        double number = value.get<double>();
        if (!std::isfinite(number))
            throw JsonError("The JSON value holds a number that is not finite.");
        return TaveroJSONValue(number);
    }
    if (value.is_object()) {
        TaveroJSONValue::Object members;
        for (auto member = value.begin(); member != value.end(); ++member)
            members.emplace(member.key(), decode(member.value(), depth + 1));
        return TaveroJSONValue(std::move(members));
    }
    if (value.is_array()) {
        TaveroJSONValue::Array elements;
        elements.reserve(value.size());
        for (const Json& element : value)
            elements.push_back(decode(element, depth + 1));
        return TaveroJSONValue(std::move(elements));
    }
    throw JsonError("The JSON value is not an array.");
}

}

TaveroJSONValue TaveroJSONValue::fromJson(const Json& value)
{
    return decode(value, 0);
}

TaveroJSONValue::Object TaveroJSONValue::objectFromJson(const Json& value)
{
    // Checked up front so the error names the type found; after this, decode yields an object and
    // the std::get below cannot fail.
    if (!value.is_object())
        throw JsonError("Expected a JSON object but found " + jsonTypeDescription(value) + ".");
    TaveroJSONValue decoded = fromJson(value);
    return std::move(std::get<Object>(decoded.m_value));
}

Json TaveroJSONValue::toJson() const
{
    switch (kind()) {
    case Kind::string:
        return *stringValue();
    case Kind::number:
        return std::get<double>(m_value);
    case Kind::boolean:
        return std::get<bool>(m_value);
    case Kind::object:
        return toJson(*objectValue());
    case Kind::array: {
        Json elements = Json::array();
        for (const TaveroJSONValue& element : *arrayValue())
            elements.push_back(element.toJson());
        return elements;
    }
    case Kind::null:
        break;
    }
    // Null, and any kind not handled above, becomes JSON null.
    return nullptr;
}

Json TaveroJSONValue::toJson(const Object& members)
{
    Json object = Json::object();
    for (const auto& [key, member] : members)
        object[key] = member.toJson();
    return object;
}

Json TaveroJSONValue::payloadValue() const
{
    // The payload representation is the project's JSON type itself; numbers are doubles.
    return toJson();
}

TaveroJSONValue TaveroJSONValue::fromPayloadValue(const Json& payload)
{
    // The payload goes through text and a fresh parse, so it meets the same depth and finiteness
    // checks as received JSON.
    return fromJson(parseJson(writeCompactJson(payload)));
}

std::optional<double> TaveroJSONValue::numberValue() const
{
    // Nothing when the value is not a number; boolValue below works the same way.
    if (const double* number = std::get_if<double>(&m_value))
        return *number;
    return std::nullopt;
}

std::optional<bool> TaveroJSONValue::boolValue() const
{
    if (const bool* flag = std::get_if<bool>(&m_value))
        return *flag;
    return std::nullopt;
}

std::ostream& operator<<(std::ostream& stream, const TaveroJSONValue& value)
{
    try {
        return stream << writeCompactJson(value.toJson());
    } catch (const JsonError&) {
        return stream << "(a value that cannot be written as JSON)";
    }
}

}
