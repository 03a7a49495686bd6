// Opened links and typed invitation codes: every text either parses or is refused with the
// online error, and a parsed token reads back the same from its canonical link.

#include "fuzz/fuzz_support.h"
#include "online/custom_scheme_links.h"

#include <string>

using namespace tavero;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view text = fuzz::bytes(data, size);
    fuzz::refusedOrRead([&] { TaveroPasswordRecoveryCallback::fromURL(text); });
    fuzz::refusedOrRead([&] { TaveroAppOpenRequest::fromURL(text); });
    fuzz::refusedOrRead([&] {
        TaveroInvitationToken token = TaveroInvitationToken::fromInput(text);
        std::string link = std::string(taveroURLScheme) + "://invitation?token=" + token.value();
        fuzz::require(TaveroInvitationToken::fromURL(link) == token);
        fuzz::require(TaveroInvitationToken::fromInput(std::string(typedInvitationCodePrefix) + token.value()) == token);
    });
    fuzz::refusedOrRead([&] {
        TaveroInvitationToken token = TaveroInvitationToken::fromURL(text);
        fuzz::require(TaveroInvitationToken::fromInput(text) == token);
    });
    return 0;
}
