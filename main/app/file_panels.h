#pragma once

#include "app/launch_outcome.h"
#include "base/json.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tavero {

class PageChannel;
class SheetPresenter;

// What a file panel is asked to show.
struct FilePanelRequest {
    enum class Kind { open, save };
    Kind kind;
    std::string title;
    // The open panel's message; the save panel's suggested name.
    std::string message;
    std::string suggestedName;
};

// Shows a file panel and calls back once with the chosen file, or nothing when the panel was
// dismissed.
using FilePanelRunner = std::function<void(const FilePanelRequest&, std::function<void(std::optional<std::filesystem::path>)>)>;

// The file chooser dialog as a sheet on the window: the program's runner.
void runFileChooserSheet(SheetPresenter& sheets, const FilePanelRequest& request, std::function<void(std::optional<std::filesystem::path>)> finished);

// The import and export panels of "chooseImport" and "exportCSV", each replying once when its
// panel closes. Who is signed in is compared when a file was chosen; the export is produced
// again then, and must still describe the same event and roster.
class FilePanels : public std::enable_shared_from_this<FilePanels> {
public:
    FilePanels(const LaunchOutcome& launch, PageChannel& page, FilePanelRunner runPanel);

    void chooseImport(Json id);
    void exportCSV(Json id, Json payload);

private:
    std::optional<std::string> currentIdentityStamp() const;
    void requireIdentityStamp(const std::optional<std::string>& stamp) const;

    const LaunchOutcome& m_launch;
    PageChannel& m_page;
    FilePanelRunner m_runPanel;
};

}
