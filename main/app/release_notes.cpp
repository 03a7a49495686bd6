/*
 * Loads the packaged release notes from a property list, checks that they match this version and
 * build, and records in the user defaults which notes were acknowledged. load returns nothing on
 * any problem: a refused or unreadable list, a missing or non-string member, a non-object item, a
 * version or build mismatch, or no items. shouldPresent and acknowledge search the same string
 * array under acknowledgedKey for entry(), so after acknowledge, shouldPresent is false for the
 * same notes.
 */
#include "app/release_notes.h"

#include "app/property_list.h"

#include <algorithm>

namespace tavero {

namespace {

// Returns a pointer into object, not a copy; it stays valid only while object does, here root in
// load.
const std::string* textMember(const Json& object, const char* key)
{
    auto member = object.find(key);
    if (member == object.end() || !member->is_string())
        return nullptr;
    return member->get_ptr<const std::string*>();
}

}

std::optional<TaveroReleaseNotes> TaveroReleaseNotes::load(const std::filesystem::path& propertyList, std::string_view version, std::string_view build)
{
    Json root;
    try {
        root = PropertyList::read(propertyList);
    } catch (const PropertyListError&) {
        return std::nullopt;
    }
    if (!root.is_object())
        return std::nullopt;
    const std::string* notesVersion = textMember(root, "version");
    const std::string* notesBuild = textMember(root, "build");
    const std::string* introduction = textMember(root, "introduction");
    auto items = root.find("items");
    if (!notesVersion || !notesBuild || !introduction || items == root.end() || !items->is_array())
        return std::nullopt;
    TaveroReleaseNotes notes { *notesVersion, *notesBuild, *introduction, {} };
    // One malformed item rejects all the notes rather than being skipped.
    for (const Json& item : *items) {
        if (!item.is_object())
            return std::nullopt;
        const std::string* title = textMember(item, "title");
        const std::string* detail = textMember(item, "detail");
        if (!title || !detail)
            return std::nullopt;
        notes.items.push_back({ *title, *detail });
    }
    // Exact text comparison: notes for version "2.1" build "40" are not shown to build "41".
    if (notes.version != version || notes.build != build || notes.items.empty())
        return std::nullopt;
    return notes;
}

bool TaveroReleaseNotes::shouldPresent(const TaveroUserDefaults& defaults) const
{
    std::vector<std::string> acknowledged = defaults.stringArray(acknowledgedKey);
    return std::find(acknowledged.begin(), acknowledged.end(), entry()) == acknowledged.end();
}

void TaveroReleaseNotes::acknowledge(TaveroUserDefaults& defaults) const
{
    std::vector<std::string> acknowledged = defaults.stringArray(acknowledgedKey);
    // Acknowledging twice still leaves one entry; the array is written back even when unchanged.
    if (std::find(acknowledged.begin(), acknowledged.end(), entry()) == acknowledged.end())
        acknowledged.push_back(entry());
    defaults.setStringArray(acknowledgedKey, acknowledged);
}

std::string TaveroReleaseNotes::text() const
{
    // With no items this would leave only the introduction and a trailing blank line, but load
    // refuses empty items.
    std::string result = introduction + "\n\n";
    for (std::size_t index = 0; index < items.size(); ++index) {
        if (index > 0)
            result += "\n\n";
        result += "• " + items[index].title + "\n" + items[index].detail;
    }
    return result;
}

}
