/*
 * Starts the program: assembles delegate options from the installed resource root and a factory
 * that builds the online accounts client from a configuration and a credential vault, then returns
 * the delegate's run result as the exit status.
 */
#include "app/app_delegate.h"
#include "online/online_accounts_client.h"

namespace tavero {

// The program's entry: one delegate for the whole run.
struct TaveroApplication {
    static int main(int argc, char** argv)
    {
        AppDelegate::Options options;
        options.resourceRoot = AppDelegate::installedResourceRoot();
        options.makeAccountsService = [](const TaveroOnlineConfiguration& configuration, std::shared_ptr<TaveroCredentialVault> vault) {
            return std::make_shared<TaveroOnlineAccountsClient>(configuration, nullptr, std::move(vault));
        };
        AppDelegate delegate(std::move(options));
        return delegate.run(argc, argv);
    }
};

}

int main(int argc, char** argv)
{
    return tavero::TaveroApplication::main(argc, argv);
}
