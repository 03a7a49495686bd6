#include "workspace/online_workspace.h"

#include "online/online_error.h"

#include <algorithm>
#include <array>
#include <optional>

namespace tavero {

namespace {

// Service codes that say the invitation itself is no longer usable.
constexpr std::array<std::string_view, 4> invitationFailureCodes {
    "invite_expired",
    "invitation_invalid",
    "invalid_invitation",
    "invitation_unavailable",
};

// Service codes that take the user's access to the company away.
constexpr std::array<std::string_view, 7> accessDenialCodes {
    "owner_required",
    "forbidden",
    "member_inactive",
    "access_disabled",
    "company_access_required",
    "email_not_verified",
    "unauthenticated",
};

template<std::size_t Size>
bool listed(const std::array<std::string_view, Size>& codes, std::string_view code)
{
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

std::optional<TaveroOnlineError> onlineError(const std::exception_ptr& failure)
{
    if (!failure)
        return std::nullopt;
    try {
        std::rethrow_exception(failure);
    } catch (const TaveroOnlineError& error) {
        return error;
    } catch (...) {
    }
    return std::nullopt;
}

}

bool OnlineWorkspace::isAccessDenial(const std::exception_ptr& failure)
{
    std::optional<TaveroOnlineError> error = onlineError(failure);
    if (!error)
        return false;
    switch (error->kind()) {
    case TaveroOnlineError::Kind::service:
        return listed(accessDenialCodes, error->code());
    case TaveroOnlineError::Kind::notSignedIn:
    case TaveroOnlineError::Kind::verificationRequired:
    case TaveroOnlineError::Kind::invalidCredentials:
    case TaveroOnlineError::Kind::invalidResponse:
        return true;
    default:
        return false;
    }
}

Task<std::exception_ptr> OnlineWorkspace::failRequest(RequestContext context, std::exception_ptr failure)
{
    bool recoveryRefreshDue = false;
    try {
        std::rethrow_exception(failure);
    } catch (const RecoveryRefreshDue& due) {
        failure = due.failure;
        recoveryRefreshDue = true;
    } catch (...) {
    }

    // The password-reset actions show what the service now holds for the recovery, whatever
    // became of the request.
    if (recoveryRefreshDue) {
        if (m_generation != context.generation) {
            failure = std::make_exception_ptr(TaveroOnlineError::sessionChanged());
        } else {
            co_await refreshPasswordRecovery();
        }
    }

    // A request overtaken by a sign-out or a lock leaves the state that those left.
    if (m_generation != context.generation) {
        releaseOperation(context);
        co_return std::make_exception_ptr(TaveroOnlineError::sessionChanged());
    }

    const std::optional<TaveroOnlineError> error = onlineError(failure);

    // A lapsed invitation is dropped, unless another one was opened while the request ran.
    if (context.action == "onlineAcceptInvitation" && error && error->kind() == TaveroOnlineError::Kind::service
        && m_invitationRevision == context.invitationRevision && listed(invitationFailureCodes, error->code())) {
        try {
            invitationFinished();
        } catch (...) {
            releaseOperation(context);
            co_return std::current_exception();
        }
    }

    const bool accessDenied = isAccessDenial(failure);
    if (accessDenied || context.action == "bootstrap" || context.action == "onlineSignIn" || context.action == "onlineSignUp") {
        // Authority goes first: a grant that cannot be discarded must not leave the company's
        // records open after the service refused access.
        clearAuthority(context.offlineExpiryNotice);
        m_offline.setManualSignInRequiredForThisRun(true);
        if (accessDenied) {
            try {
                m_offline.invalidateGrant();
            } catch (...) {
                releaseOperation(context);
                co_return std::current_exception();
            }
        }
    }

    // An unconfirmed address at sign-in leads to the confirmation step with the address entered.
    if (context.action == "onlineSignIn" && error && error->kind() == TaveroOnlineError::Kind::verificationRequired) {
        std::optional<std::string> address;
        try {
            address = confirmationEmail(context.payload);
        } catch (const std::exception&) {
        }
        if (address) {
            m_verificationEmail = std::move(address);
            m_phase = WorkspacePhase::verifyEmail;
        }
    }

    releaseOperation(context);
    co_return failure;
}

}
