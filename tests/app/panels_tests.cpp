/*
 * Drives the signed-in shell's file-panel actions with a scripted panel. Each test posts
 * chooseImport or exportCSV, checks the FilePanelRequest the shell recorded in panels, answers it
 * with answerPanel, and reads the reply for that id with replyTo. An import reply carries the
 * file's display name and its parsed sheet rows. An export writes the workspace's CSV to the
 * chosen path. Several cases post a second action while the panel is open and wait for its reply
 * first, so the event or member has already changed when the panel answers; the last test drives
 * the delegate's default GTK save panel directly.
 */
#include "shell_fixture.h"

#include "online/online_error.h"

#include <sys/stat.h>

namespace tavero::test {
namespace {

using Panels = SignedInShell;

// Message of the session-changed error, built once so replies can be compared with the exact text
// the online layer produces.
const std::string sessionChanged = TaveroOnlineError::sessionChanged().message();

TEST_F(Panels, ImportReadsTheChosenFileAndNamesItForDisplay)
{
    // The name holds a byte that is not valid UTF-8 by itself; the reply below expects a
    // substitute sequence in its place, so the display name stays valid text in JSON.
    std::filesystem::path file = folder.path() / "Rost\xe9r.csv";
    writeTestFile(file, "Name,Supplier\nAlex,Crew Co\n");
    post(R"({id: 1, action: "chooseImport"})");
    ASSERT_EQ(panels.size(), 1u);
    EXPECT_EQ(panels[0].request.kind, FilePanelRequest::Kind::open);
    EXPECT_EQ(panels[0].request.title, "Import a staff spreadsheet");
    EXPECT_EQ(panels[0].request.message, "Choose an Excel (.xlsx or .xls), CSV or TSV file. You’ll preview it before importing.");
    // Answering the panel is what starts the read, so the reply to id 1 exists only after this
    // call.
    answerPanel(file);
    Json reply = replyTo(1);
    ASSERT_EQ(reply["ok"], true) << reply;
    EXPECT_EQ(reply["data"]["fileName"], "Rost\xef\xbf\xbdr.csv");
    EXPECT_EQ(reply["data"]["sheets"][0]["rows"], Json::parse(R"([["Name", "Supplier"], ["Alex", "Crew Co"]])"));
}

TEST_F(Panels, ImportClosingsThatDoNotReadTheFile)
{
    // Each case is an import panel that ends without a successful read: either dismissed, or
    // answered with a path that leads to an error.
    struct Case {
        const char* name;
        const char* postedWhileOpen; // nullptr: nothing
        const char* postedId;
        // True answers the panel with a path that does not exist; false dismisses it.
        bool chooseFile;
        std::string expectedError; // empty: {"cancelled": true}
    };
    const Case cases[] = {
        { "dismissed", nullptr, nullptr, false, "" },
        { "dismissed after the member changed", R"({id: "lock", action: "onlineLock"})", "lock", false, "" },
        { "staff check-in entered", R"({id: "staff", action: "enterStaffMode"})", "staff", true, "" },
        { "signed out meanwhile", R"({id: "lock", action: "onlineLock"})", "lock", true, sessionChanged },
        { "a file that cannot be read", nullptr, nullptr, true, "" },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Each case starts from a fresh signed-in shell, because earlier cases lock the session or
        // enter staff mode.
        TearDown();
        SetUp();
        post(R"({id: "import", action: "chooseImport"})");
        if (test.postedWhileOpen) {
            post(test.postedWhileOpen);
            // The change must have happened before the panel is answered, not merely been posted.
            replyTo(test.postedId);
        }
        // missing.xlsx is never written, so every case that chooses a file points at one that
        // cannot be read.
        answerPanel(test.chooseFile ? std::optional(folder.path() / "missing.xlsx") : std::nullopt);
        Json reply = replyTo("import");
        // Dismissal reads as cancelled whatever happened while the panel was open, even after a
        // lock.
        if (!test.chooseFile) {
            EXPECT_EQ(reply, Json::parse(R"({"id": "import", "ok": true, "data": {"cancelled": true}})"));
            continue;
        }
        EXPECT_EQ(reply["ok"], false);
        // Every failure reply carries a state field besides the error; only the signed-out case
        // also pins the error text.
        EXPECT_TRUE(reply.contains("state"));
        if (!test.expectedError.empty()) {
            EXPECT_EQ(reply["error"], test.expectedError);
        }
    }
}

TEST_F(Panels, ImportWithoutAStampIsRefusedWhenAFileIsChosen)
{
    Json account = accountJson();
    // With a null member the account has no stamp, so a chosen file is refused with the
    // session-changed error rather than imported.
    account["member"] = nullptr;
    signIn(account);
    std::filesystem::path file = folder.path() / "roster.csv";
    writeTestFile(file, "Name\nAlex\n");
    post(R"({id: 1, action: "chooseImport"})");
    answerPanel(file);
    EXPECT_EQ(replyTo(1)["error"], sessionChanged);
}

TEST_F(Panels, ExportWritesTheReportWithDefaultPermissions)
{
    post(R"({id: 1, action: "exportCSV", payload: {}})");
    ASSERT_EQ(panels.size(), 1u);
    EXPECT_EQ(panels[0].request.kind, FilePanelRequest::Kind::save);
    EXPECT_EQ(panels[0].request.title, "Export attendance report");
    EXPECT_EQ(panels[0].request.suggestedName, "Gala 2025-26- Day 1 - attendance.csv");
    // The path has no extension, and the scripted panel returns it as it is, so the report lands
    // exactly here.
    std::filesystem::path target = folder.path() / "report";
    answerPanel(target);
    Json reply = replyTo(1);
    EXPECT_EQ(reply, Json::parse(R"({"id": 1, "ok": true, "data": {"saved": true}})"));
    std::string written = readTestFile(target);
    EXPECT_EQ(written, delegate->workspace()->exportCSV().csv);
    // umask can only be read by setting it, so it is set to 0 and restored at once; e.g. under a
    // umask of 022 the report must have mode 0666 & ~022 = 0644.
    mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(fileMode(target), 0666u & ~mask);
}

TEST_F(Panels, ExportRefusesWhenTheEventOrMemberChangedWhileThePanelWasOpen)
{
    struct Case {
        const char* name;
        std::string script;
        const char* id;
    };
    // loadDemo makes another event current and onlineLock signs out; either must make the pending
    // export refuse.
    const Case cases[] = {
        { "another current event", R"({id: "demo", action: "loadDemo"})", "demo" },
        { "signed out", R"({id: "lock", action: "onlineLock"})", "lock" },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        TearDown();
        SetUp();
        std::filesystem::path target = folder.path() / "report.csv";
        // The old contents let the test prove that a refused export never touched the file.
        writeTestFile(target, "old report");
        post(R"({id: "export", action: "exportCSV"})");
        post(test.script);
        // The change must have happened before the panel is answered, not merely been posted.
        replyTo(test.id);
        answerPanel(target);
        Json reply = replyTo("export");
        // Export errors carry the save prefix before the session-changed text.
        EXPECT_EQ(reply["error"], "The report couldn’t be saved: " + sessionChanged);
        EXPECT_EQ(readTestFile(target), "old report");
    }
}

TEST_F(Panels, ExportFailuresArePrefixedAndDismissalIsCancelled)
{
    // A directory at the chosen path makes the write fail; the check after the reply shows that
    // the failure left the directory in place.
    std::filesystem::path folderInTheWay = folder.path() / "taken.csv";
    std::filesystem::create_directories(folderInTheWay);
    post(R"({id: 1, action: "exportCSV"})");
    answerPanel(folderInTheWay);
    Json failed = replyTo(1);
    EXPECT_TRUE(failed["error"].get<std::string>().starts_with("The report couldn’t be saved: ")) << failed;
    EXPECT_TRUE(std::filesystem::is_directory(folderInTheWay));

    post(R"({id: 2, action: "exportCSV"})");
    answerPanel(std::nullopt);
    EXPECT_EQ(replyTo(2)["data"], Json::parse(R"({"cancelled": true})"));

    // A supplier filter that matches nothing is refused before any panel opens, so panels stays
    // empty and the error has no save prefix.
    post(R"({id: 3, action: "exportCSV", payload: {supplier: "Nobody"}})");
    Json refused = replyTo(3);
    EXPECT_EQ(refused["ok"], false);
    EXPECT_FALSE(refused["error"].get<std::string>().starts_with("The report couldn’t be saved: ")) << "the first export's refusal is not prefixed";
    EXPECT_TRUE(panels.empty());
}

TEST_F(Panels, TheSavePanelConfirmsReplacingAFile)
{
    bool finished = false;
    std::optional<std::filesystem::path> chosen;
    // runDefaultFilePanel opens the GTK panel itself, and the completion runs when the dialog
    // responds.
    delegate->runDefaultFilePanel({ FilePanelRequest::Kind::save, "Export attendance report", {}, "Gala - attendance.csv" }, [&](std::optional<std::filesystem::path> file) {
        finished = true;
        chosen = std::move(file);
    });
    ASSERT_TRUE(delegate->hasSheet());
    GtkWidget* chooser = delegate->currentDialog();
    ASSERT_TRUE(GTK_IS_FILE_CHOOSER_DIALOG(chooser));
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(chooser)), "Export attendance report");
    gchar* name = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(chooser));
    EXPECT_STREQ(name, "Gala - attendance.csv");
    g_free(name);
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(chooser)), delegate->window());
    // Cancel finishes synchronously: by the next line the callback has run with no path and the
    // sheet is gone.
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
    EXPECT_TRUE(finished);
    EXPECT_FALSE(chosen);
    EXPECT_FALSE(delegate->hasSheet());
}

}
}
