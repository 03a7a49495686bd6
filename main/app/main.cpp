#include "app/app_delegate.h"

namespace tavero {

// The program's entry: one delegate for the whole run.
struct TaveroApplication {
    static int main(int argc, char** argv)
    {
        AppDelegate::Options options;
        options.resourceRoot = AppDelegate::installedResourceRoot();
        AppDelegate delegate(std::move(options));
        return delegate.run(argc, argv);
    }
};

}

int main(int argc, char** argv)
{
    return tavero::TaveroApplication::main(argc, argv);
}
