#pragma once

#include "online/url_components.h"

#include <ostream>
#include <string>
#include <string_view>

namespace tavero {

// The settings that tie the online client to one installation of the accounts backend.
class TaveroOnlineConfiguration {
public:
    // The backend's published key formats.
    static constexpr std::string_view publishableKeyPrefix = "sb_publishable_";
    static constexpr std::string_view secretKeyPrefix = "sb_secret_";

    // Accepts only a plain HTTPS origin (or, when allowed for tests, plain HTTP to a loopback
    // host) and a key of the publishable shape; anything else throws invalidConfiguration.
    TaveroOnlineConfiguration(std::string_view baseURL, std::string publishableKey, bool allowLoopbackForTesting = false);

    // True only for a key that may be shipped: the vendor's publishable form, or a three-part
    // token whose claims say the role is "anon". Secret keys are refused.
    static bool isPublicKey(std::string_view key);

    // The normalised origin: scheme, lower-case host, the port as given, no path.
    const std::string& baseURL() const { return m_baseURL; }
    const URLComponents& baseURLComponents() const { return m_baseURLComponents; }
    const std::string& publishableKey() const { return m_publishableKey; }
    // 64 lower-case hexadecimal digits naming every keyring item of this backend installation.
    const std::string& credentialScope() const { return m_credentialScope; }

private:
    URLComponents m_baseURLComponents;
    std::string m_baseURL;
    std::string m_publishableKey;
    std::string m_credentialScope;
};

// Shows the origin only; the key is never printed.
std::ostream& operator<<(std::ostream& stream, const TaveroOnlineConfiguration& configuration);

}
