// What the accounts backend and the keyring hand back: token responses, users, the accounts
// function's reply and the kept session and recovery records. Each either reads or is refused
// with a sentence; a kept record that reads writes back to the same bytes.

#include "base/json.h"
#include "fuzz/fuzz_support.h"
#include "online/accounts_function.h"
#include "online/online_session.h"
#include "online/password_recovery_state.h"

#include <chrono>

using namespace tavero;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view body = fuzz::bytes(data, size);
    // A fixed clock keeps every run of an input the same.
    const TimePoint now = TimePoint(std::chrono::seconds(1'800'000'000));

    fuzz::refusedOrRead([&] { AuthResponse::decoded(body).session(now); });
    fuzz::refusedOrRead([&] {
        TaveroOnlineUser user = TaveroOnlineUser::fromJson(parseJson(body));
        fuzz::require(TaveroOnlineUser::fromJson(user.toJson()) == user);
    });
    fuzz::refusedOrRead([&] { decodeAccountsFunctionReply(body); });
    fuzz::refusedOrRead([&] {
        if (std::optional<StoredOnlineSession> session = StoredOnlineSession::decoded(body)) {
            std::string written = session->encoded();
            std::optional<StoredOnlineSession> again = StoredOnlineSession::decoded(written);
            fuzz::require(again && again->encoded() == written);
        }
    });
    fuzz::refusedOrRead([&] {
        if (std::optional<StoredPasswordRecovery> recovery = StoredPasswordRecovery::decoded(body)) {
            recovery->isValid(now);
            std::string written = recovery->encoded();
            std::optional<StoredPasswordRecovery> again = StoredPasswordRecovery::decoded(written);
            fuzz::require(again && again->encoded() == written);
        }
    });
    return 0;
}
