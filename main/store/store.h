#pragma once

#include "base/error.h"
#include "base/files.h"
#include "base/json.h"
#include "base/time.h"
#include "store/records.h"
#include "store/report.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tavero {

// Every refusal of the store: message() is shown to the user unchanged.
class TaveroFailure : public UserFacingError {
public:
    using UserFacingError::UserFacingError;
};

class ImportedTimeReader;

// Who is using the store: nobody (locked), the signed-in supervisor, or staff at the check-in.
enum class StoreMode { locked, supervisor, staff };
struct RosterImportAnalysis;

// One company's attendance data: opened for the signed-in member, driven by the page's actions,
// saved in full after every change.
class TaveroStore {
public:
    TaveroStore(std::filesystem::path directory, TaveroRemoteIdentity identity, Clock clock = systemClock());
    ~TaveroStore();
    TaveroStore(const TaveroStore&) = delete;
    TaveroStore& operator=(const TaveroStore&) = delete;

    static void validateIdentity(const TaveroRemoteIdentity& identity);
    void updateVerifiedIdentity(const TaveroRemoteIdentity& identity, bool restoreSupervisor);

    // The one entry of every local action; answers the state snapshot.
    JsonTextObject handle(std::string_view action, const Json& payload);
    void authorize(std::string_view action) const;
    JsonTextObject state() const;

    void persist();

    // How this store reads the times of imported spreadsheets.
    const ImportedTimeReader& importedTimes() const { return *m_importedTimes; }

    // What importing the payload's sheet would create, with every problem found; changes nothing.
    RosterImportAnalysis analyseRosterImport(const Json& payload) const;

    // The current event's attendance report, for all suppliers or one; changes nothing.
    AttendanceReport exportCSV(const std::optional<std::string>& supplier = std::nullopt) const;

    const StoreData& data() const { return m_data; }
    // The event the page works on, or nullptr when none is chosen.
    const Event* currentEvent() const;
    StoreMode mode() const { return m_mode; }
    const std::optional<TaveroRemoteIdentity>& identity() const { return m_identity; }
    const std::filesystem::path& fileURL() const { return m_fileURL; }
    const std::filesystem::path& backupURL() const { return m_backupURL; }
    const std::filesystem::path& migrationBackupURL() const { return m_migrationBackupURL; }

    // Checks shared by the staff forms: the request must match the signed-in member, the current
    // event and its roster revision; answers the current event's position.
    std::size_t rosterMutationIndex(const Json& payload) const;
    static bool requestedSignIn(const Json& payload);
    static void validateSignIn(const Person& person);

    // Checks of the event fields that typed-in and imported events share. Each takes the payload
    // value (nullptr when the key is missing) and throws TaveroFailure with the sentence to show.
    static std::string eventName(const Json* value);
    static std::optional<std::string> normalizedEventDate(const Json* value);
    // The event date of a request: as normalizedEventDate, but a value that is neither text nor
    // null is refused.
    static std::optional<std::string> requestedEventDate(const Json* value);
    // The chosen ids in the order of the library; the default three when the value is missing.
    static std::vector<std::string> selectedEquipment(const Json* value, const std::vector<EquipmentType>& library);

    static constexpr std::size_t maximumPeoplePerEvent = 20000;
    static constexpr std::size_t maximumRemovalsPerEvent = 20000;

private:
    // A member handler, or a lambda for the actions that need their name or take no payload.
    using ActionHandler = std::function<JsonTextObject(TaveroStore&, const Json& payload)>;
    struct Action {
        std::string_view name;
        ActionHandler handler;
    };
    static const std::vector<Action>& actions();

    void load(const std::string& companyID);
    void checkLoadedData(const std::string& companyID) const;

    JsonTextObject bootstrap(const Json& payload);
    JsonTextObject logout(const Json& payload);
    JsonTextObject enterStaffMode(const Json& payload);
    JsonTextObject setAttendance(const Json& payload);
    JsonTextObject assignName(const Json& payload);
    JsonTextObject toggleEquipment(const Json& payload);
    JsonTextObject previewImport(const Json& payload);
    JsonTextObject importRoster(const Json& payload);

    // Events and the equipment library.
    JsonTextObject addEquipment(const Json& payload);
    JsonTextObject setEventEquipment(const Json& payload);
    JsonTextObject resetWorkspace(const Json& payload);
    JsonTextObject createEvent(const Json& payload);
    JsonTextObject selectEvent(const Json& payload);
    JsonTextObject updateEventName(const Json& payload);

    // Staff-record changes from the staff form.
    JsonTextObject addPerson(const Json& payload);
    JsonTextObject updatePerson(const Json& payload);
    JsonTextObject removePerson(const Json& payload);
    JsonTextObject restorePerson(const Json& payload);
    // The checks every staff form passes first; answers the event it changes.
    Event& rosterFormEvent(std::string_view action, const Json& payload);
    // The record a staff form describes: a new one, or the edited copy of existing.
    static Person rosterPerson(const Json& payload, const Person* existing);

    // Adds a demonstration event with made-up staff and makes it current.
    JsonTextObject loadDemo();

    // The one way data changes: snapshot, change (which appends its audit entries), save; any
    // failure puts the snapshot back and rethrows, so the caller sees no change in memory.
    JsonTextObject mutate(const std::function<void()>& change);
    // An audit entry stamped now, with the actor taken from the current mode and identity.
    AuditEntry& appendAudit(std::string action, std::string eventId, std::optional<std::string> personId = std::nullopt,
        std::optional<std::string> detail = std::nullopt);
    std::string now() const;

    Event* currentEvent();
    // The current event, or a refusal asking the user to choose one.
    Event& requireCurrentEvent();
    const Event& requireCurrentEvent() const;

    StoreData m_data;
    StoreMode m_mode = StoreMode::locked;
    std::optional<TaveroRemoteIdentity> m_identity;
    std::filesystem::path m_fileURL;
    std::filesystem::path m_backupURL;
    std::filesystem::path m_migrationBackupURL;
    Clock m_clock;
    // The data file as this store last read or wrote it, with whether it is version 4. A save
    // reads the file every time, since where times are coarse or kept loosely (FAT, network and
    // user-space file systems) another program can change it without changing its size or times;
    // it is parsed only when its bytes differ from these.
    struct KnownDataFile {
        std::string bytes;
        bool versionFour = false;
    };
    // The data file as it is now; nullptr when there is no data file.
    const KnownDataFile* currentDataFile();
    std::optional<KnownDataFile> m_dataFile;
    // In the time zone current when the store opened.
    std::unique_ptr<ImportedTimeReader> m_importedTimes;
};

}
