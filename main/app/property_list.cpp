/*
 * Parses a small XML property list into Json with libxml2, refusing anything outside a strict
 * subset. parse checks the size, parses with network access and diagnostics off, refuses internal
 * DTD declarations, and requires a plist root with exactly one value. value then recurses through
 * string, array and dict elements, using elementChildren and textContent to refuse stray markup.
 * Every refusal throws PropertyListError through refuse, and read turns file errors into that type
 * too, so callers see one exception type.
 */
#include "app/property_list.h"

#include "base/files.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <memory>

namespace tavero {

namespace {

// Depth is 1 at the plist's single value and may reach 32, so 32 nested arrays pass and a 33rd
// level is refused.
const int maximumNesting = 32;

[[noreturn]] void refuse(const std::string& reason)
{
    throw PropertyListError("The property list cannot be used: " + reason);
}

// Null and empty text count as blank; only space, tab, newline and carriage return are blank, so a
// non-breaking space counts as text and is refused.
bool isBlank(const xmlChar* text)
{
    for (; text && *text; ++text) {
        if (*text != ' ' && *text != '\t' && *text != '\n' && *text != '\r')
            return false;
    }
    return true;
}

std::string_view elementName(const xmlNode* node)
{
    return reinterpret_cast<const char*>(node->name);
}

// The element children of node; comments and blank text between them are allowed, anything else
// (text, entity references, processing instructions) is not.
std::vector<const xmlNode*> elementChildren(const xmlNode* node)
{
    std::vector<const xmlNode*> elements;
    for (const xmlNode* child = node->children; child; child = child->next) {
        // CDATA between elements falls into default and is refused here, unlike in textContent.
        switch (child->type) {
        case XML_ELEMENT_NODE:
            elements.push_back(child);
            break;
        case XML_COMMENT_NODE:
            break;
        case XML_TEXT_NODE:
            if (!isBlank(child->content))
                refuse("it holds text outside a string.");
            break;
        default:
            refuse("it holds markup other than elements and text.");
        }
    }
    return elements;
}

std::string textContent(const xmlNode* node)
{
    std::string text;
    for (const xmlNode* child = node->children; child; child = child->next) {
        // Text and CDATA pieces are joined in order around comments, so a string written as a, a
        // comment, then b reads as "ab".
        if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) {
            if (child->content)
                text += reinterpret_cast<const char*>(child->content);
        } else if (child->type != XML_COMMENT_NODE) {
            refuse("a string or key holds markup.");
        }
    }
    return text;
}

Json value(const xmlNode* node, int depth)
{
    if (depth > maximumNesting)
        refuse("it is nested too deeply.");
    // Checked for every value element, including empty ones such as <array/>.
    if (node->properties)
        refuse("a value carries attributes.");
    std::string_view name = elementName(node);
    if (name == "string")
        return textContent(node);
    if (name == "array") {
        Json array = Json::array();
        for (const xmlNode* element : elementChildren(node))
            array.push_back(value(element, depth + 1));
        return array;
    }
    if (name == "dict") {
        Json object = Json::object();
        std::vector<const xmlNode*> elements = elementChildren(node);
        // Children must alternate key and value; an odd count such as key, string, key fails here
        // before any pair is read.
        if (elements.size() % 2 != 0)
            refuse("a dictionary has a key without a value.");
        for (std::size_t index = 0; index < elements.size(); index += 2) {
            if (elementName(elements[index]) != "key" || elements[index]->properties)
                refuse("a dictionary entry does not start with a key.");
            std::string key = textContent(elements[index]);
            if (object.contains(key))
                refuse("a dictionary repeats the key \"" + key + "\".");
            object[key] = value(elements[index + 1], depth + 1);
        }
        return object;
    }
    // Any other element, including property-list kinds such as integer, date or true, ends here.
    refuse("it holds a value of the kind \"" + std::string(name) + "\".");
}

struct DocumentDeleter {
    void operator()(xmlDoc* document) const { xmlFreeDoc(document); }
};

}

Json PropertyList::parse(std::string_view bytes)
{
    // Checked before parsing; it also keeps the int cast below in range.
    if (bytes.size() > largestFile)
        refuse("it is too large.");
    // No XML_PARSE_NOENT and no XML_PARSE_DTDLOAD: entities stay references (refused below) and
    // the DOCTYPE's DTD is never fetched. No XML_PARSE_NOBLANKS either: its guess at ignorable
    // white space drops blanks from a string beside a comment or CDATA; blank text between
    // elements is passed over below instead.
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    std::unique_ptr<xmlDoc, DocumentDeleter> document(
        xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), "property-list.plist", "UTF-8", options));
    if (!document)
        refuse("it is not well-formed XML.");
    // intSubset exists for any DOCTYPE; only one with declarations of its own is refused, so a
    // bare DOCTYPE line is accepted.
    if (document->intSubset && document->intSubset->children)
        refuse("it declares a document type of its own.");
    const xmlNode* root = xmlDocGetRootElement(document.get());
    if (!root || elementName(root) != "plist")
        refuse("its root is not a plist element.");
    std::vector<const xmlNode*> elements = elementChildren(root);
    if (elements.size() != 1)
        refuse("it does not hold exactly one value.");
    return value(elements.front(), 1);
}

Json PropertyList::read(const std::filesystem::path& path)
{
    std::string bytes;
    try {
        bytes = readFile(path);
    } catch (const UserFacingError& error) {
        // Only UserFacingError is converted; other exceptions from readFile pass through
        // unchanged.
        throw PropertyListError(error.message());
    }
    return parse(bytes);
}

}
