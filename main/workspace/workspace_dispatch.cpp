/*
 * Routes each action sent by the page. Sign-out and lock run at once, and staff check-in refuses
 * company management. Other non-account actions go straight to the store. Account actions run one
 * at a time under a fresh token in m_operation. handle applies these guards in a fixed order, then
 * runAccountRequest finds the action's member coroutine in a static table. Any failure passes
 * through failRequest, which compares the generation and invitation revision saved in the
 * RequestContext with the current ones.
 */
#include "workspace/online_workspace.h"

#include "online/online_error.h"

#include <algorithm>

namespace tavero {

namespace {

// Sign-out, lock and dismissal also start with "online" but are handled before this check, so none
// of them ever takes the token.
bool isAccountRequest(std::string_view action)
{
    return action.starts_with("online") || action == "bootstrap";
}

bool isOneOf(std::string_view action, std::initializer_list<std::string_view> names)
{
    return std::find(names.begin(), names.end(), action) != names.end();
}

}

// The lookup is a linear search for the first equal name. The three password-reset names share
// passwordRecovery, which branches on context.action itself.
const std::vector<OnlineWorkspace::AccountActionEntry>& OnlineWorkspace::accountActions()
{
    static const std::vector<AccountActionEntry> actions {
        { "onlineRefresh", &OnlineWorkspace::refresh },
        { "onlineSignIn", &OnlineWorkspace::signIn },
        { "bootstrap", &OnlineWorkspace::bootstrap },
        { "onlineSignUp", &OnlineWorkspace::signUp },
        { "onlineResendConfirmation", &OnlineWorkspace::resendConfirmation },
        { "onlineUnlockSaved", &OnlineWorkspace::unlockSaved },
        { "onlineOpenOffline", &OnlineWorkspace::openOffline },
        { "onlineRequestPasswordReset", &OnlineWorkspace::passwordRecovery },
        { "onlineResetPassword", &OnlineWorkspace::passwordRecovery },
        { "onlineCancelPasswordReset", &OnlineWorkspace::passwordRecovery },
        { "onlineReceiveInvitation", &OnlineWorkspace::receiveInvitationAction },
        { "onlineAcceptInvitation", &OnlineWorkspace::acceptInvitation },
        { "onlineCreateCompany", &OnlineWorkspace::createCompany },
        { "onlineSetMemberActive", &OnlineWorkspace::setMemberActive },
        { "onlineRevokeInvitation", &OnlineWorkspace::revokeInvitation },
        { "onlineInviteSupervisor", &OnlineWorkspace::inviteSupervisor },
    };
    return actions;
}

Task<JsonTextObject> OnlineWorkspace::handle(std::string action, Json payload)
{
    RequestContext context;
    context.action = std::move(action);
    // A payload that is not an object becomes an empty object, so requireExactKeys in the steps
    // always sees an object.
    context.payload = payload.is_object() ? std::move(payload) : Json::object();
    // The notice is kept in the context so that a later clearAuthority or release can keep showing
    // why the offline session ended.
    if (expireOfflineSessionIfNeeded())
        context.offlineExpiryNotice = m_notice;
    expirePendingInvitationIfNeeded();

    // Sign-out and the lock come before every guard: they must work while a request is in flight.
    if (context.action == "onlineSignOut" || context.action == "logout")
        co_return co_await signOut(std::move(context));
    if (context.action == "onlineLock")
        co_return lock(context);

    // In staff check-in, bootstrap answers from local state without calling the service. Only
    // sign-in, offline opening and quick unlock may leave check-in.
    context.staffCheckIn = isInStaffCheckIn();
    if (context.staffCheckIn) {
        if (context.action == "bootstrap")
            co_return currentState();
        if (context.action.starts_with("online") && !isOneOf(context.action, { "onlineSignIn", "onlineOpenOffline", "onlineUnlockSaved" }))
            throw OnlineWorkspaceFailure("Sign in as a supervisor before managing company accounts.");
    }

    // Dismissal comes before the busy check, so it works while an account request is waiting on
    // the service.
    if (context.action == "onlineDismissInvitation")
        co_return dismissInvitation(context);

    // Local store actions below are refused while busy as well.
    if (m_operation)
        throw OnlineWorkspaceFailure("Please wait for the current account request to finish.");

    if (!isAccountRequest(context.action))
        co_return runLocalAction(context.action, context.payload);

    // Taking the token follows the busy check with no suspension in between.
    context.token = UUID::random();
    context.generation = m_generation;
    context.invitationRevision = m_invitationRevision;
    m_operation = context.token;
    co_return co_await runAccountRequest(std::move(context));
}

Task<JsonTextObject> OnlineWorkspace::runAccountRequest(RequestContext context)
{
    std::exception_ptr failure;
    try {
        m_notice = context.offlineExpiryNotice;
        m_emailStatus.reset();
        // An offline session may only refresh, sign in or reopen offline. Every other online
        // action needs a real sign-in.
        if (m_offline.session() && context.action.starts_with("online")
            && !isOneOf(context.action, { "onlineRefresh", "onlineSignIn", "onlineOpenOffline" }))
            throw OnlineWorkspaceFailure("This workspace is open offline. Connect and sign in online before managing company accounts.");

        const auto& actions = accountActions();
        auto entry = std::find_if(actions.begin(), actions.end(), [&](const AccountActionEntry& candidate) { return candidate.name == context.action; });
        if (entry == actions.end())
            throw OnlineWorkspaceFailure("This account action is not supported.");
        JsonTextObject answer = co_await (this->*(entry->steps))(context);
        // Suppose a lock ran and a newer request took the token while this one was suspended.
        // releaseOperation then finds a different token and leaves the newer mark alone.
        releaseOperation(context);
        co_return answer;
    } catch (...) {
        failure = std::current_exception();
    }
    // Awaited outside the handler: the password-reset actions refresh the recovery first.
    std::exception_ptr shaped = co_await failRequest(std::move(context), failure);
    std::rethrow_exception(shaped);
}

void OnlineWorkspace::releaseOperation(const RequestContext& context)
{
    if (m_operation == context.token)
        m_operation.reset();
}

bool OnlineWorkspace::isInStaffCheckIn() const
{
    return m_store && m_store->mode() == StoreMode::staff;
}

bool OnlineWorkspace::isSignedOut() const
{
    // Signed out means no user and no store, and a phase that is either signedOut or verifyEmail.
    return !m_user && !m_store && (m_phase == WorkspacePhase::signedOut || m_phase == WorkspacePhase::verifyEmail);
}

JsonTextObject OnlineWorkspace::lock(const RequestContext& context)
{
    requireExactKeys(context.payload, {});
    // The new generation makes every request still in flight fail as sessionChanged when it
    // resumes.
    m_generation = UUID::random();
    m_operation.reset();
    clearAuthority(context.offlineExpiryNotice);
    m_offline.setManualSignInRequired(true);
    return currentState();
}

JsonTextObject OnlineWorkspace::dismissInvitation(const RequestContext& context)
{
    requireExactKeys(context.payload, {});
    invitationFinished();
    m_notice = context.offlineExpiryNotice;
    return currentState();
}

JsonTextObject OnlineWorkspace::runLocalAction(const std::string& action, const Json& payload)
{
    if (!m_store)
        throw OnlineWorkspaceFailure(std::string(noStoreMessage));
    if (action == "enterStaffMode")
        m_offline.setManualSignInRequired(true);
    JsonTextObject result = m_store->handle(action, payload);
    // Only previewImport needs its member carried past currentState. Every other result is merged
    // as it is.
    if (action != "previewImport")
        return currentState(std::move(result));
    // Member texts are whole values written compact, so an object is one that opens with a brace.
    std::optional<std::string> importPreview = result.take("importPreview");
    if (!importPreview || !importPreview->starts_with('{'))
        throw TaveroOnlineError::invalidResponse();
    JsonTextObject state = currentState(std::move(result));
    state.setText("importPreview", std::move(*importPreview));
    return state;
}

}
