/*
 * Gives the abstract offline authenticator its out-of-line, defaulted virtual destructor.
 */
#include "workspace/offline_authentication.h"

namespace tavero {

TaveroOfflineAuthentication::~TaveroOfflineAuthentication() = default;

}
