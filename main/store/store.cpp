/*
 * Keeps one company's attendance data on disk and in memory, and serves each page action against
 * it. The constructor checks the verified identity, clears leftover temporary files, loads and
 * checks the saved file, and only then signs the supervisor in. Every request goes through handle,
 * which authorizes the action for the current mode, rejects unreadable text and dispatches through
 * the actions table. Changes run inside mutate, which snapshots the data, applies the change and
 * calls persist; persist copies the file on disk to backups before writing the new version 5 file.
 * state builds the snapshot the page receives after every action.
 */
#include "store/store.h"

#include "base/files.h"
#include "base/text.h"
#include "base/uuid.h"
#include "store/imported_times.h"

#include <unordered_set>
#include <utility>

namespace tavero {

namespace {

// These three names are also the files whose leftover temporary copies are deleted when the store
// opens.
constexpr std::string_view dataFileName = "Tavero-data.json";
constexpr std::string_view backupFileName = "Tavero-data.json.bak";
constexpr std::string_view migrationBackupFileName = "Tavero-data-v4-before-staff-editing.json";
constexpr std::string_view savedFileNames[] = { dataFileName, backupFileName, migrationBackupFileName };

// Actions accepted in any mode, even with no identity.
constexpr std::string_view alwaysAllowed[] = { "bootstrap", "logout" };
// Refused locally in every mode, before the mode or identity is looked at.
constexpr std::string_view onlineOnly[] = { "login", "setupCompany", "addUser", "setUserActive", "updateCompany", "changePassword", "resetUserPassword" };
// The only actions a signed-in store accepts while in staff check-in mode.
constexpr std::string_view allowedInStaffCheckIn[] = { "setAttendance", "toggleEquipment" };

// Linear scan; the lists hold only a few entries.
template<std::size_t Count>
bool contains(const std::string_view (&list)[Count], std::string_view name)
{
    for (std::string_view member : list) {
        if (member == name)
            return true;
    }
    return false;
}

// Locked, and any value outside the three enumerators, reads as "locked".
std::string_view modeText(StoreMode mode)
{
    switch (mode) {
    case StoreMode::supervisor: return "supervisor";
    case StoreMode::staff: return "staff";
    case StoreMode::locked: break;
    }
    return "locked";
}

// Blank text counts as empty, so "   " is refused. The 160 limit counts characters of the
// untrimmed name, including surrounding spaces.
bool isValidDisplayName(const std::string& name)
{
    return !text::trimmed(name).empty() && text::characterCount(name) <= 160;
}

// True when a string or key anywhere in the value is not well-formed UTF-8.
bool holdsInvalidText(const Json& value)
{
    // Recurses through objects and arrays, checking keys as well as string values, so an invalid
    // string nested anywhere marks the whole value.
    if (value.is_string())
        return !text::isValidUTF8(value.get_ref<const std::string&>());
    if (value.is_object()) {
        for (auto member = value.begin(); member != value.end(); ++member) {
            if (!text::isValidUTF8(member.key()) || holdsInvalidText(member.value()))
                return true;
        }
    }
    if (value.is_array())
        return std::any_of(value.begin(), value.end(), [](const Json& element) { return holdsInvalidText(element); });
    return false;
}

// Whether the bytes are a JSON object whose "version" is the number 4. Bytes that do not parse are
// simply not version 4.
bool isVersionFourDataFile(std::string_view bytes)
{
    // Only JsonError is caught; any other exception reaches the caller.
    try {
        Json root = parseJson(bytes);
        const Json* version = jsonMember(root, "version");
        return version && version->is_number() && *version == 4;
    } catch (const JsonError&) {
        return false;
    }
}

// The hidden names atomicWrite gives its temporary files: "." + name + "." + UUID + ".tmp".
bool isTemporaryFileOf(std::string_view entry, std::string_view name)
{
    // For "Tavero-data.json", 16 characters, a match must be exactly 1 + 16 + 1 + 36 + 4 = 58
    // characters long.
    constexpr std::size_t uuidLength = 36;
    constexpr std::string_view suffix = ".tmp";
    if (entry.size() != 1 + name.size() + 1 + uuidLength + suffix.size() || !entry.starts_with('.') || !entry.ends_with(suffix))
        return false;
    if (entry.substr(1, name.size()) != name || entry[1 + name.size()] != '.')
        return false;
    // The 36 characters between the name's trailing dot and ".tmp" must be UUID text.
    return isUUIDText(entry.substr(2 + name.size(), uuidLength));
}

// Removes what interrupted saves left beside the data file and its backups. Best effort: a file
// that cannot be removed only takes space, and must not stop the store from opening.
void removeLeftoverTemporaryFiles(const std::filesystem::path& directory)
{
    // The error_code overload means a missing or unreadable directory just skips the cleanup.
    std::error_code error;
    std::filesystem::directory_iterator entries(directory, error);
    if (error)
        return;
    for (const auto& entry : entries) {
        std::string name = entry.path().filename().string();
        bool leftover = std::any_of(std::begin(savedFileNames), std::end(savedFileNames),
            [&](std::string_view savedName) { return isTemporaryFileOf(name, savedName); });
        // Only regular files are removed, so a directory that happens to match the pattern stays.
        if (leftover && entry.is_regular_file(error))
            std::filesystem::remove(entry.path(), error);
    }
}

}

// Disk work happens only after the identity passes validation. The identity and supervisor mode
// are set only after a successful load, so a failure anywhere leaves no half-opened store.
TaveroStore::TaveroStore(std::filesystem::path directory, TaveroRemoteIdentity identity, Clock clock)
    : m_clock(std::move(clock))
{
    validateIdentity(identity);

    m_fileURL = directory / dataFileName;
    m_backupURL = directory / backupFileName;
    m_migrationBackupURL = directory / migrationBackupFileName;
    m_importedTimes = std::make_unique<ImportedTimeReader>(m_clock);

    createDirectories(directory, 0700);
    removeLeftoverTemporaryFiles(directory);
    // Runs before m_data.company is assigned, so the company check compares the saved file's
    // company, not the one set below.
    load(identity.companyID);

    m_identity = identity;
    // Sets the company when no file existed, and otherwise refreshes the saved company name from
    // the verified identity.
    m_data.company = LocalCompany { identity.companyID, identity.companyName };
    m_mode = StoreMode::supervisor;
}

TaveroStore::~TaveroStore() = default;

// A missing file leaves m_data at its defaults. Any failure, including the checks' own refusals,
// is rewrapped into one message that names the data file and its backup.
void TaveroStore::load(const std::string& companyID)
{
    try {
        auto bytes = readFileIfExists(m_fileURL);
        if (!bytes)
            return;
        m_data = decodeStoreDataFile(*bytes);
        checkLoadedData(companyID);
        // Keeping the bytes read here lets the first persist skip parsing the file again when it
        // is unchanged.
        m_dataFile = KnownDataFile { std::move(*bytes), m_data.version == 4 };
    } catch (const std::exception& error) {
        throw TaveroFailure("Tavero could not open its saved attendance data. Your file has been left unchanged at " + m_fileURL.string()
            + ". A previous saved copy may be available at " + m_backupURL.string() + ". " + userFacingDescription(error));
    }
}

void TaveroStore::checkLoadedData(const std::string& companyID) const
{
    // Version 4 files are still accepted; persist always rewrites them as version 5.
    if (m_data.version != 4 && m_data.version != 5)
        throw TaveroFailure("This attendance file uses an unsupported version.");

    // Event ids must be unique, and a current event id must name one of them.
    std::unordered_set<std::string_view> eventIDs;
    for (const Event& event : m_data.events) {
        if (!eventIDs.insert(event.id).second)
            throw TaveroFailure("The saved event index is invalid.");
    }
    if (m_data.currentEventId && !eventIDs.contains(*m_data.currentEventId))
        throw TaveroFailure("The saved event index is invalid.");

    if (!m_data.company || m_data.company->id != companyID)
        throw TaveroFailure("These saved events belong to a different company.");

    static const TaveroFailure invalidRoster("The saved staff roster or removal history is invalid.");
    for (const Event& event : m_data.events) {
        // An absent removal history is treated as empty.
        const auto& removals = event.removedPeople ? *event.removedPeople : std::vector<RemovedPerson> {};
        if (event.people.size() > maximumPeoplePerEvent || removals.size() > maximumRemovalsPerEvent)
            throw invalidRoster;
        // Inside one event, active ids and removal ids must each be unique. Only open removals are
        // limited: one per person, and never for someone still on the active roster.
        std::unordered_set<std::string_view> activeIDs;
        for (const Person& person : event.people) {
            if (!activeIDs.insert(person.id).second)
                throw invalidRoster;
        }
        std::unordered_set<std::string_view> removalIDs;
        std::unordered_set<std::string_view> openRemovalPersonIDs;
        for (const RemovedPerson& removal : removals) {
            if (!removalIDs.insert(removal.id).second)
                throw invalidRoster;
            if (removal.isOpen()) {
                if (!openRemovalPersonIDs.insert(removal.person.id).second || activeIDs.contains(removal.person.id))
                    throw invalidRoster;
            }
        }
    }
}

void TaveroStore::validateIdentity(const TaveroRemoteIdentity& identity)
{
    // Both ids must be UUID text, the role one of three values, both names valid display names,
    // and the email must contain '@' and be under 255 characters.
    bool valid = isUUIDText(identity.companyID)
        && isUUIDText(identity.userID)
        && (identity.role == "owner" || identity.role == "supervisor" || identity.role == "manager")
        && isValidDisplayName(identity.name)
        && isValidDisplayName(identity.companyName)
        && identity.email.find('@') != std::string::npos
        && text::characterCount(identity.email) < 255;
    if (!valid)
        throw TaveroFailure("The verified company account is invalid.");
}

void TaveroStore::updateVerifiedIdentity(const TaveroRemoteIdentity& identity, bool restoreSupervisor)
{
    validateIdentity(identity);
    // The company id can never change while the store is open; only its name follows the identity.
    if (!m_data.company || m_data.company->id != identity.companyID)
        throw TaveroFailure("The company account changed. Sign in again.");
    m_identity = identity;
    m_data.company->name = identity.companyName;
    // Without restoreSupervisor the current mode, staff or locked, is kept.
    if (restoreSupervisor)
        m_mode = StoreMode::supervisor;
}

void TaveroStore::persist()
{
    try {
        // Set before encoding, so every saved file is version 5. A failed save is rolled back by
        // mutate's snapshot, which holds the old version.
        m_data.version = 5;
        std::string bytes = encodeStoreDataFile(m_data);
        // The backups copy the file as it is on disk now, which may differ from what this store
        // last wrote.
        if (const KnownDataFile* previous = currentDataFile()) {
            // The version 4 copy is written only once, on the first save over a version 4 file,
            // and never replaced.
            if (previous->versionFour && !pathExists(m_migrationBackupURL))
                atomicWrite(m_migrationBackupURL, previous->bytes, 0600);
            atomicWrite(m_backupURL, previous->bytes, 0600);
        }
        // The data file is written last, so both backups already hold the previous bytes if this
        // write fails.
        atomicWrite(m_fileURL, bytes, 0600);
        m_dataFile = KnownDataFile { std::move(bytes), false };
    } catch (const std::exception& error) {
        throw TaveroFailure("Your change was not saved. Check that the computer has free disk space and that the Tavero data folder is writable. "
            + userFacingDescription(error));
    }
}

const TaveroStore::KnownDataFile* TaveroStore::currentDataFile()
{
    // With nothing cached, an empty view is compared, so the file's bytes are always returned.
    auto found = readFileUnlessSame(m_fileURL, m_dataFile ? std::string_view(m_dataFile->bytes) : std::string_view());
    if (!found)
        return nullptr;
    // Parsing happens only when the bytes differ from the cached ones or nothing was cached.
    if (!m_dataFile || !found->same) {
        bool versionFour = isVersionFourDataFile(found->bytes);
        m_dataFile = KnownDataFile { std::move(found->bytes), versionFour };
    }
    return &*m_dataFile;
}

// Built once on first use and shared by every store.
const std::vector<TaveroStore::Action>& TaveroStore::actions()
{
    // Compared in this order; the first match handles the action.
    static const std::vector<Action> table {
        { "bootstrap", &TaveroStore::bootstrap },
        { "logout", &TaveroStore::logout },
        { "enterStaffMode", &TaveroStore::enterStaffMode },
        { "addEquipment", &TaveroStore::addEquipment },
        { "setEventEquipment", &TaveroStore::setEventEquipment },
        { "resetWorkspace", &TaveroStore::resetWorkspace },
        { "createEvent", &TaveroStore::createEvent },
        { "selectEvent", &TaveroStore::selectEvent },
        { "updateEventName", &TaveroStore::updateEventName },
        { "previewImport", &TaveroStore::previewImport },
        { "importRoster", &TaveroStore::importRoster },
        { "setAttendance", &TaveroStore::setAttendance },
        { "assignName", &TaveroStore::assignName },
        { "addPerson", &TaveroStore::addPerson },
        { "updatePerson", &TaveroStore::updatePerson },
        { "removePerson", &TaveroStore::removePerson },
        { "restorePerson", &TaveroStore::restorePerson },
        { "toggleEquipment", &TaveroStore::toggleEquipment },
        { "loadDemo", [](TaveroStore& store, const Json&) { return store.loadDemo(); } },
    };
    return table;
}

JsonTextObject TaveroStore::handle(std::string_view action, const Json& payload)
{
    // Authorization comes before the payload is inspected or the action looked up. A locked store
    // therefore answers "Sign in" even for unknown actions; only an authorized caller ever sees
    // "not supported".
    authorize(action);
    if (holdsInvalidText(payload))
        throw TaveroFailure("This request contains text that could not be read. Check what was entered and try again.");
    for (const Action& entry : actions()) {
        if (entry.name == action)
            return entry.handler(*this, payload);
    }
    throw TaveroFailure("This action is not supported: " + std::string(action) + ".");
}

// Checks run in order. "login" is refused even for a supervisor. "addPerson" in staff mode falls
// through to the sign-in refusal.
void TaveroStore::authorize(std::string_view action) const
{
    if (contains(alwaysAllowed, action))
        return;
    if (contains(onlineOnly, action))
        throw TaveroFailure("Manage company accounts through the online account service.");
    if (m_identity && m_mode == StoreMode::supervisor)
        return;
    if (m_identity && m_mode == StoreMode::staff && contains(allowedInStaffCheckIn, action))
        return;
    throw TaveroFailure("Sign in to use this action.");
}

JsonTextObject TaveroStore::bootstrap(const Json&)
{
    return state();
}

JsonTextObject TaveroStore::logout(const Json&)
{
    // The loaded data stays in memory; only the session is cleared.
    m_mode = StoreMode::locked;
    m_identity.reset();
    return state();
}

JsonTextObject TaveroStore::enterStaffMode(const Json&)
{
    const Event* event = &requireCurrentEvent();
    // Staff mode needs a current event with at least one person. The mode lives only in memory and
    // is never saved.
    if (event->people.empty())
        throw TaveroFailure("Import staff before opening staff check-in.");
    m_mode = StoreMode::staff;
    return state();
}

JsonTextObject TaveroStore::mutate(const std::function<void()>& change)
{
    // A change only appends to the audit trail, so the trail rolls back by length instead of
    // being copied with the rest.
    std::size_t auditLength = m_data.audit.size();
    // Moving the audit out before copying keeps the snapshot from duplicating the whole trail.
    std::vector<AuditEntry> audit = std::exchange(m_data.audit, {});
    StoreData snapshot = m_data;
    m_data.audit = std::move(audit);
    try {
        change();
        persist();
    } catch (...) {
        // Relies on changes only appending: with 50 entries, a change that appends 2 and then
        // fails to save is cut back to 50.
        snapshot.audit = std::move(m_data.audit);
        snapshot.audit.erase(snapshot.audit.begin() + static_cast<std::ptrdiff_t>(auditLength), snapshot.audit.end());
        m_data = std::move(snapshot);
        throw;
    }
    return state();
}

std::string TaveroStore::now() const
{
    return formatTimestamp(m_clock());
}

AuditEntry& TaveroStore::appendAudit(std::string action, std::string eventId, std::optional<std::string> personId, std::optional<std::string> detail)
{
    AuditEntry entry;
    entry.id = newUUIDText();
    entry.at = now();
    entry.action = std::move(action);
    entry.eventId = std::move(eventId);
    entry.personId = std::move(personId);
    entry.detail = std::move(detail);
    // A locked store leaves the actor unset; staff entries carry no user id.
    if (m_mode == StoreMode::staff) {
        entry.actor = "Staff check-in";
    } else if (m_mode == StoreMode::supervisor && m_identity) {
        entry.actor = m_identity->name;
        entry.actorUserId = m_identity->userID;
    }
    m_data.audit.push_back(std::move(entry));
    // The reference is invalidated by the next append to the trail.
    return m_data.audit.back();
}

Event* TaveroStore::currentEvent()
{
    // Both non-const lookups reuse the const versions, so the search and the refusal live in one
    // place.
    return const_cast<Event*>(std::as_const(*this).currentEvent());
}

Event& TaveroStore::requireCurrentEvent()
{
    return const_cast<Event&>(std::as_const(*this).requireCurrentEvent());
}

const Event& TaveroStore::requireCurrentEvent() const
{
    const Event* event = currentEvent();
    if (!event)
        throw TaveroFailure("Choose or import an event first.");
    return *event;
}

const Event* TaveroStore::currentEvent() const
{
    if (!m_data.currentEventId)
        return nullptr;
    for (const Event& event : m_data.events) {
        if (event.id == *m_data.currentEventId)
            return &event;
    }
    return nullptr;
}

JsonTextObject TaveroStore::state() const
{
    // Identity fields are filled only for a signed-in supervisor; staff mode shows nulls.
    bool signedInSupervisor = m_mode == StoreMode::supervisor && m_identity.has_value();
    JsonTextObject snapshot;
    snapshot.set("session", Json {
        { "mode", modeText(m_mode) },
        { "supervisor", signedInSupervisor ? Json(m_identity->name) : Json(nullptr) },
        { "userId", signedInSupervisor ? Json(m_identity->userID) : Json(nullptr) },
        { "email", signedInSupervisor ? Json(m_identity->email) : Json(nullptr) },
        { "role", signedInSupervisor ? Json(m_identity->role) : Json(nullptr) },
    });
    snapshot.set("setup", Json { { "required", false }, { "hasExistingEvents", !m_data.events.empty() } });
    snapshot.set("company", m_data.company ? Json { { "id", m_data.company->id }, { "name", m_data.company->name } } : Json(nullptr));
    snapshot.set("users", Json::array());
    snapshot.set("capabilities", Json { { "manageUsers", signedInSupervisor && m_identity->role == "owner" } });
    snapshot.set("accountMode", "online-preview");
    snapshot.set("supervisors", Json::array());
    // These defaults stand for a locked store and for an unopened event; later lines overwrite
    // them.
    snapshot.set("currentEventId", nullptr);
    snapshot.set("event", nullptr);
    // A locked store returns no event or equipment data at all.
    if (m_mode == StoreMode::locked) {
        snapshot.set("events", Json::array());
        snapshot.set("equipmentCatalog", Json::array());
        return snapshot;
    }

    // The events are written as text straight from the records: a tree of a large roster costs
    // several times its text to build and free.
    const Event* current = currentEvent();
    snapshot.set("currentEventId", m_data.currentEventId ? Json(*m_data.currentEventId) : Json(nullptr));
    const auto& library = m_data.equipmentLibrary();
    const bool staff = m_mode == StoreMode::staff;
    auto written = [](const std::function<void(JsonTextWriter&)>& write) {
        std::string text;
        JsonTextWriter writer(text, 0, true);
        write(writer);
        return text;
    };
    snapshot.setText("events", written([&](JsonTextWriter& writer) {
        writer.beginArray();
        // Staff see only the current event, or an empty list when none is chosen.
        if (staff) {
            if (current)
                current->writeDictionary(writer, false, false);
        } else {
            // Supervisors get every event, most recently stored first.
            for (auto event = m_data.events.rbegin(); event != m_data.events.rend(); ++event)
                event->writeDictionary(writer, false, false);
        }
        writer.endArray();
    }));
    if (current) {
        std::string text;
        // Room for the usual size of a staff entry, so the text is seldom moved while it grows.
        text.reserve(320 * (current->people.size() + (current->removedPeople ? current->removedPeople->size() : 0)) + 1024);
        JsonTextWriter writer(text, 0, true);
        current->writeDictionary(writer, true, !staff);
        snapshot.setText("event", std::move(text));
    }

    Json catalog = Json::array();
    // Staff see only the equipment enabled for the current event, in library order. Staff without
    // a current event get an empty catalog; supervisors get the whole library.
    std::vector<std::string> enabledIDs = staff && current ? current->enabledEquipmentIDs() : std::vector<std::string> {};
    std::unordered_set<std::string_view> enabled(enabledIDs.begin(), enabledIDs.end());
    for (const EquipmentType& type : library) {
        if (!staff || enabled.contains(type.id))
            catalog.push_back(type.dictionary());
    }
    snapshot.set("equipmentCatalog", catalog);
    return snapshot;
}

}
