/*
 * Clears signed-in authority and gates local store use. clearAuthority ends the offline session
 * and drops the store, user, account, email status and recovery. lockForHandoff adds a new
 * generation so requests in flight fail when they resume. authorizeLocal and exportCSV expire a
 * lapsed offline session first, then need an open store. exportCSV also checks that any view the
 * page sends still matches the live company, supervisor, event and roster revision before building
 * the report.
 */
#include "workspace/online_workspace.h"

#include <utility>

namespace tavero {

void OnlineWorkspace::clearAuthority(const std::optional<std::string>& offlineExpiryNotice)
{
    m_offline.endSession();
    m_store.reset();
    m_user.reset();
    m_account = Json::object();
    m_phase = WorkspacePhase::signedOut;
    m_notice = offlineExpiryNotice;
    m_emailStatus.reset();
    // Replacing the recovery also renews m_recoveryRevision, so the page sees the idle recovery as
    // a new value.
    replaceRecovery(TaveroPasswordRecoverySummary::idle());
}

void OnlineWorkspace::lockForHandoff()
{
    // Unlike lock, a failed marker write is swallowed here, so the handoff always completes in
    // memory.
    m_generation = UUID::random();
    m_operation.reset();
    clearAuthority(std::nullopt);
    try {
        m_offline.setManualSignInRequired(true);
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
    // Read from the records rather than a state snapshot, which for a large event is costly.
    const Event* event = std::as_const(*m_store).currentEvent();
    if (!event)
        throw OnlineWorkspaceFailure("Choose an event before exporting attendance.");
    const std::string& eventID = event->id;
    const std::string& rosterRevision = event->currentRosterRevision();

    std::optional<std::string> supplier;
    // An absent or empty payload exports without a supplier and skips the match checks.
    const bool viewGiven = payload.is_object() && !payload.empty();
    if (viewGiven) {
        requireExactKeys(payload, { "companyId", "actorUserId", "eventId", "rosterRevision", "supplier" });
        // exportCSV is authorised for a signed-in supervisor only, so the identity is there.
        const std::optional<LocalCompany>& company = m_store->data().company;
        const std::optional<TaveroRemoteIdentity>& actor = m_store->identity();
        // A missing live value or a payload member that is not a string counts as a mismatch.
        auto matches = [&](const char* key, const std::string* live) {
            const Json* seen = jsonMember(payload, key, Json::value_t::string);
            return live && seen && seen->get_ref<const std::string&>() == *live;
        };
        if (!matches("companyId", company ? &company->id : nullptr) || !matches("actorUserId", actor ? &actor->userID : nullptr)
            || !matches("eventId", &eventID) || !matches("rosterRevision", &rosterRevision))
            throw OnlineWorkspaceFailure("The event or supervisor workspace changed. Reopen Export before saving this report.");
        // The supplier is required by requireExactKeys. Null means all suppliers, a string names
        // one, and any other type is refused.
        const Json& chosen = payload["supplier"];
        if (chosen.is_string())
            supplier = chosen.get<std::string>();
        else if (!chosen.is_null())
            throw OnlineWorkspaceFailure("Choose a valid supplier for this export.");
    }

    AttendanceReport report = m_store->exportCSV(supplier);
    // The report is labelled with the identifiers read before the export, the same ones the view
    // was checked against.
    report.eventName = event->name;
    report.supplier = supplier;
    report.eventID = eventID;
    report.rosterRevision = rosterRevision;
    return report;
}

}
