/*
 * Builds the JSON state the page receives from the online workspace. It first expires a stale
 * offline session and pending invitation. It then takes a snapshot of the open store, either the
 * answer passed in or a fresh "bootstrap" request, and fills each top-level key from that snapshot
 * or from the locked defaults. Finally it adds an "online" object describing the account, the
 * device, the offline grant and recovery progress. When the session mode is "staff", account
 * details are blanked out of that object.
 */
#include "workspace/online_workspace.h"

#include "base/reference_date.h"

#include <glib.h>

namespace tavero {

namespace {

// What the page sees while no company records are open.
Json lockedDefault()
{
    // Its nine keys also decide which keys of a store snapshot reach the page, since currentState
    // copies only these from the snapshot.
    return Json {
        { "session", { { "mode", "locked" }, { "supervisor", nullptr }, { "userId", nullptr }, { "email", nullptr }, { "role", nullptr } } },
        { "setup", { { "required", false }, { "hasExistingEvents", false } } },
        { "company", nullptr },
        { "users", Json::array() },
        { "events", Json::array() },
        { "currentEventId", nullptr },
        { "event", nullptr },
        { "equipmentCatalog", Json::array() },
        { "supervisors", Json::array() },
    };
}

// Serves both as the fallback when the account holds no capabilities and as the blanked value
// shown for staff check-in.
Json noCapabilities()
{
    return Json { { "manageCompany", false }, { "inviteUsers", false } };
}

// An absent instant becomes JSON null; a present one becomes formatTimestamp's text.
Json date(const std::optional<TimePoint>& instant)
{
    return instant ? Json(formatTimestamp(*instant)) : Json(nullptr);
}

// Grant times are kept as seconds counted from the reference date; they are turned into a time
// point and then formatted through date.
Json referenceDate(double seconds)
{
    return date(timePointFromReferenceSeconds(seconds));
}

std::string deviceName()
{
    const char* host = g_get_host_name();
    // A host name that is unavailable or empty falls back to a fixed label.
    if (!host || !*host)
        return "This computer";
    // Invalid byte sequences are replaced so the name can go into JSON text; a length of -1 means
    // the host string is NUL-terminated, and the returned copy must be released with g_free.
    gchar* valid = g_utf8_make_valid(host, -1);
    std::string name(valid);
    g_free(valid);
    return name;
}

}

JsonTextObject OnlineWorkspace::currentState(std::optional<JsonTextObject> storeAnswer)
{
    expireOfflineSessionIfNeeded();
    expirePendingInvitationIfNeeded();

    // Expiry only ever closes the store, so an answer of a store still open is current.
    std::optional<JsonTextObject> snapshot;
    // A passed answer is used only if the store is still open after the expiry checks above. With
    // no store, the snapshot stays empty even when an answer was given.
    if (m_store && storeAnswer) {
        snapshot = std::move(storeAnswer);
    } else if (m_store) {
        try {
            snapshot = m_store->handle("bootstrap", Json::object());
        } catch (const std::exception&) {
            snapshot.reset();
        }
    }
    // Only the snapshot's own keys reach the page, never an extra of the action's answer.
    const Json lockedState = lockedDefault();
    JsonTextObject state;
    // setText keeps the snapshot's own text for a key and removes it from the snapshot; a key the
    // snapshot lacks gets the locked default as JSON.
    for (auto member = lockedState.begin(); member != lockedState.end(); ++member) {
        if (std::optional<std::string> text = snapshot ? snapshot->take(member.key()) : std::nullopt)
            state.setText(member.key(), std::move(*text));
        else
            state.set(member.key(), member.value());
    }

    // A missing or non-string mode counts as not staff.
    const Json session = state["session"];
    const Json* mode = jsonMember(session, "mode", Json::value_t::string);
    const bool staffCheckIn = mode && mode->get_ref<const std::string&>() == "staff";

    // Returns a copy of the account's value for the key, or the fallback when the key is missing.
    auto accountValue = [&](const char* key, Json fallback) {
        auto member = m_account.find(key);
        return member != m_account.end() ? *member : fallback;
    };

    Json online = Json::object();
    online["phase"] = phaseText(m_phase);
    online["user"] = m_user
        ? Json { { "id", m_user->id() }, { "email", m_user->email() ? Json(*m_user->email()) : Json(nullptr) }, { "emailConfirmed", m_user->emailConfirmed() } }
        : Json(nullptr);
    online["authenticated"] = m_user.has_value();
    online["pendingInvitation"] = m_pendingInvitation.has_value();
    // Written as null first so the key is always present; it is filled further down only while a
    // resend wait is still running.
    online["confirmationResendAvailableAt"] = nullptr;
    const Json emailReady = accountValue("emailReady", false);
    // This is true only with a signed-in user and a boolean true in the account; any other value
    // reads as false.
    online["emailReady"] = m_user && emailReady.is_boolean() && emailReady.get<bool>();
    online["needsOnlineUnlock"] = true;
    online["deviceId"] = m_offline.deviceID();
    online["deviceName"] = deviceName();
    // offlineAvailable asks whether a grant could be reopened now, while the remembered-email
    // fields below need a grant that validGrant accepts now.
    online["offlineAvailable"] = m_offline.reopenableGrant(m_now).has_value();
    online["rememberLogin"] = m_offline.rememberLogin();
    online["offlineSession"] = m_offline.session();
    online["company"] = accountValue("company", nullptr);
    online["member"] = accountValue("member", nullptr);
    online["members"] = accountValue("members", Json::array());
    online["invitations"] = accountValue("invitations", Json::array());
    online["capabilities"] = accountValue("capabilities", noCapabilities());

    // Without a valid grant, these three keys are absent rather than null.
    if (std::optional<TaveroOfflineGrant> grant = m_offline.validGrant(m_now)) {
        online["rememberedEmail"] = grant->user.email() ? Json(*grant->user.email()) : Json(nullptr);
        online["offlineVerifiedAt"] = referenceDate(grant->verifiedAt);
        online["offlineExpiresAt"] = referenceDate(grant->expiresAt);
    }
    if (m_notice)
        online["notice"] = *m_notice;
    if (m_emailStatus)
        online["emailStatus"] = *m_emailStatus;
    if (m_verificationEmail)
        online["verificationEmail"] = *m_verificationEmail;
    // Shown only to a signed-out, non-staff page and only while the time lies ahead. For example,
    // a resend allowed 60 seconds after a request is reported until that moment and stays null
    // afterwards.
    if (!m_user && !staffCheckIn && m_confirmationResendAvailableAt && *m_confirmationResendAvailableAt > m_now())
        online["confirmationResendAvailableAt"] = date(m_confirmationResendAvailableAt);

    // manageUsers is true only for a boolean true manageCompany capability, and it is always false
    // for staff.
    const Json capabilities = accountValue("capabilities", nullptr);
    bool manageUsers = false;
    if (!staffCheckIn && capabilities.is_object()) {
        auto manageCompany = capabilities.find("manageCompany");
        manageUsers = manageCompany != capabilities.end() && manageCompany->is_boolean() && manageCompany->get<bool>();
    }
    // These overwrite whatever the snapshot gave for company, setup and users, so the page's
    // company comes from the online account and not from the local store.
    state.set("company", accountValue("company", nullptr));
    state.set("accountMode", "online-preview");
    state.set("setup", Json { { "required", false }, { "hasExistingEvents", false } });
    state.set("users", Json::array());
    state.set("capabilities", Json { { "manageUsers", manageUsers } });

    // Staff at the check-in desk see no account details.
    if (staffCheckIn) {
        // The values computed above are overwritten rather than skipped, so the key set is
        // unchanged apart from the three optional keys erased below.
        online["user"] = nullptr;
        online["member"] = nullptr;
        online["members"] = Json::array();
        online["invitations"] = Json::array();
        online["capabilities"] = noCapabilities();
        online["emailReady"] = false;
        online["pendingInvitation"] = false;
        online.erase("verificationEmail");
        online.erase("emailStatus");
        online.erase("rememberedEmail");
    }

    // Recovery progress is sent only while nobody is signed in and the desk is not in staff mode.
    if (!m_user && !staffCheckIn) {
        online["recovery"] = Json {
            { "phase", m_recovery.phase },
            { "id", m_recovery.id ? Json(*m_recovery.id) : Json(nullptr) },
            { "email", m_recovery.email ? Json(*m_recovery.email) : Json(nullptr) },
            { "revision", m_recoveryRevision.text() },
            { "requestAvailableAt", date(m_recovery.requestAvailableAt) },
            { "requestUntil", date(m_recovery.requestUntil) },
            { "readyUntil", date(m_recovery.readyUntil) },
        };
    }

    state.set("online", online);
    return state;
}

}
