/*
 * Builds a zip archive for tests. Each member is written into a temporary staging directory, and
 * /usr/bin/zip runs there in a child process. Member names are therefore stored relative to the
 * staging root, in the order given.
 */
#include "zip_fixture.h"

#include "support/environment.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tavero::test {

void makeZipArchive(const std::filesystem::path& archive, const ZipMembers& members, const std::vector<std::string>& options)
{
    TemporaryDirectory staging;
    // -q silences output, -X leaves out extra file attributes, and -nw turns off wildcard matching
    // so that member names are taken literally.
    std::vector<std::string> arguments = { "zip", "-q", "-X", "-nw" };
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back(std::filesystem::absolute(archive).string());
    for (const auto& [name, bytes] : members) {
        auto path = staging.path() / name;
        std::filesystem::create_directories(path.parent_path());
        writeTestFile(path, bytes);
        arguments.push_back(name);
    }
    // zip adds to an archive that already exists, so an old file is removed first to keep only
    // these members.
    std::filesystem::remove(archive);

    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // If chdir or execv fails, the child exits with 126 or 127, and the parent's status check
        // reports it as a zip failure.
        if (::chdir(staging.path().c_str()) != 0)
            ::_exit(126);
        std::vector<char*> argumentVector;
        for (std::string& argument : arguments)
            argumentVector.push_back(argument.data());
        argumentVector.push_back(nullptr);
        ::execv("/usr/bin/zip", argumentVector.data());
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "zip failed for " << archive;
}

}
