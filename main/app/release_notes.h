#pragma once

#include "app/user_defaults.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavero {

// The notes packaged for this build, shown once per version and build.
struct TaveroReleaseNotes {
    struct Item {
        std::string title;
        std::string detail;
        bool operator==(const Item&) const = default;
    };

    static constexpr std::string_view acknowledgedKey = "TaveroAcknowledgedReleaseNotes";

    std::string version;
    std::string build;
    std::string introduction;
    std::vector<Item> items;

    // The notes in the property list when they describe exactly this version and build and have
    // items; nothing otherwise, without a message.
    static std::optional<TaveroReleaseNotes> load(const std::filesystem::path& propertyList, std::string_view version, std::string_view build);

    // "version:build", the entry that marks the notes as read.
    std::string entry() const { return version + ":" + build; }
    bool shouldPresent(const TaveroUserDefaults& defaults) const;
    void acknowledge(TaveroUserDefaults& defaults) const;

    std::string title() const { return "What’s New in Tavero " + version; }
    // The introduction, then each item as "• title" and its detail, separated by blank lines.
    std::string text() const;

    bool operator==(const TaveroReleaseNotes&) const = default;
};

}
