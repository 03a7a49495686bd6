#include "workspace/online_workspace.h"

namespace tavero {

void OnlineWorkspace::clearAuthority()
{
    m_offlineSession = false;
    m_offlineLastSeen.reset();
    m_store.reset();
    m_user.reset();
    m_account = Json::object();
    m_phase = "signedOut";
    m_notice.reset();
    m_emailStatus.reset();
    m_recovery = TaveroPasswordRecoverySummary::idle();
    m_recoveryRevision = UUID::random();
}

void OnlineWorkspace::lockForHandoff()
{
    m_generation = UUID::random();
    m_operation.reset();
    clearAuthority();
    m_manualSignInRequired = true;
    try {
        persistManualSignInRequirement(true);
    } catch (const std::exception&) {
        // The lock stands in memory; the next sign-in or unlock writes the marker again.
    }
}

void OnlineWorkspace::authorizeLocal(std::string_view action)
{
    expireOfflineSessionIfNeeded();
    if (!m_store)
        throw OnlineWorkspaceFailure(std::string(noStoreMessage));
    m_store->authorize(action);
}

AttendanceReport OnlineWorkspace::exportCSV(const Json& payload)
{
    expireOfflineSessionIfNeeded();
    if (!m_store)
        throw OnlineWorkspaceFailure(std::string(noStoreMessage));
    m_store->authorize("exportCSV");
    const Json state = m_store->handle("bootstrap", Json::object());

    auto textAt = [](const Json& object, const char* key) -> const std::string* {
        if (!object.is_object())
            return nullptr;
        auto member = object.find(key);
        if (member == object.end() || !member->is_string())
            return nullptr;
        return &member->get_ref<const std::string&>();
    };
    const Json* event = state.contains("event") ? &state["event"] : nullptr;
    const std::string* eventID = event ? textAt(*event, "id") : nullptr;
    const std::string* rosterRevision = event ? textAt(*event, "rosterRevision") : nullptr;
    if (!eventID || !rosterRevision)
        throw OnlineWorkspaceFailure("Choose an event before exporting attendance.");

    std::optional<std::string> supplier;
    const bool viewGiven = payload.is_object() && !payload.empty();
    if (viewGiven) {
        requireExactKeys(payload, { "companyId", "actorUserId", "eventId", "rosterRevision", "supplier" });
        const std::string* companyID = state.contains("company") ? textAt(state["company"], "id") : nullptr;
        const std::string* actorUserID = state.contains("session") ? textAt(state["session"], "userId") : nullptr;
        auto matches = [&](const char* key, const std::string* live) {
            const std::string* seen = textAt(payload, key);
            return live && seen && *seen == *live;
        };
        if (!matches("companyId", companyID) || !matches("actorUserId", actorUserID) || !matches("eventId", eventID)
            || !matches("rosterRevision", rosterRevision))
            throw OnlineWorkspaceFailure("The event or supervisor workspace changed. Reopen Export before saving this report.");
        const Json& chosen = payload["supplier"];
        if (chosen.is_string())
            supplier = chosen.get<std::string>();
        else if (!chosen.is_null())
            throw OnlineWorkspaceFailure("Choose a valid supplier for this export.");
    }

    AttendanceReport report = m_store->exportCSV(supplier);
    const std::string* eventName = textAt(*event, "name");
    report.eventName = eventName ? *eventName : "Event";
    report.supplier = supplier;
    report.eventID = *eventID;
    report.rosterRevision = *rosterRevision;
    return report;
}

}
