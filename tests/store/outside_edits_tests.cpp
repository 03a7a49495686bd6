// Another program may change the data file while a store is open: a restored backup, a sync tool,
// an editor. A save backs up the file as it is on disk then, and copies it aside when it is
// version 4, however coarse the file system's times are.

#include "store/store.h"

#include "store_fixture.h"

#include <atomic>
#include <dlfcn.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tavero;
using namespace tavero::test;

namespace {

// While set, every stat of this program answers times cut to whole seconds, as a file system that
// keeps coarse times does. Within one second such a file system cannot tell a rewritten file from
// the one a store last saw by its times.
std::atomic<bool> wholeSecondTimes { false };

class WholeSecondTimes {
public:
    explicit WholeSecondTimes(bool on) { wholeSecondTimes = on; }
    ~WholeSecondTimes() { wholeSecondTimes = false; }
    WholeSecondTimes(const WholeSecondTimes&) = delete;
    WholeSecondTimes& operator=(const WholeSecondTimes&) = delete;
};

int answered(int result, struct stat* status)
{
    if (result == 0 && wholeSecondTimes) {
        status->st_atim.tv_nsec = 0;
        status->st_mtim.tv_nsec = 0;
        status->st_ctim.tv_nsec = 0;
    }
    return result;
}

template<typename Function>
Function nextDefinition(const char* name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}

// The C library's stat functions, passed through, with the times cut while asked to.
extern "C" int stat(const char* path, struct stat* status) noexcept
{
    static auto next = nextDefinition<int (*)(const char*, struct stat*)>("stat");
    return answered(next(path, status), status);
}

extern "C" int lstat(const char* path, struct stat* status) noexcept
{
    static auto next = nextDefinition<int (*)(const char*, struct stat*)>("lstat");
    return answered(next(path, status), status);
}

extern "C" int fstat(int descriptor, struct stat* status) noexcept
{
    static auto next = nextDefinition<int (*)(int, struct stat*)>("fstat");
    return answered(next(descriptor, status), status);
}

extern "C" int fstatat(int folder, const char* path, struct stat* status, int flags) noexcept
{
    static auto next = nextDefinition<int (*)(int, const char*, struct stat*, int)>("fstatat");
    return answered(next(folder, path, status, flags), status);
}

namespace {

std::string replacedOnce(std::string text, std::string_view from, std::string_view to)
{
    auto found = text.find(from);
    if (found == std::string::npos || text.find(from, found + 1) != std::string::npos)
        throw std::runtime_error("expected “" + std::string(from) + "” once");
    return text.replace(found, from.size(), to);
}

// Ways another program leaves new bytes of the same size at path, each within the same second.
enum class Replacement { writtenInPlace, truncatedAndWritten, renamedOver, unlinkedAndCreated };

void replaceFromOutside(const std::filesystem::path& path, const std::string& bytes, Replacement replacement, bool putTimesBack)
{
    struct stat before {};
    if (::stat(path.c_str(), &before) != 0)
        throw std::runtime_error("cannot stat " + path.string());
    switch (replacement) {
    case Replacement::writtenInPlace: {
        int file = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        bool written = file >= 0 && ::pwrite(file, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
        if (file >= 0)
            ::close(file);
        if (!written)
            throw std::runtime_error("cannot write over " + path.string());
        break;
    }
    case Replacement::truncatedAndWritten:
        writeTestFile(path, bytes);
        break;
    case Replacement::renamedOver:
        writeTestFile(path.parent_path() / "incoming", bytes);
        std::filesystem::rename(path.parent_path() / "incoming", path);
        break;
    case Replacement::unlinkedAndCreated:
        std::filesystem::remove(path);
        writeTestFile(path, bytes);
        break;
    }
    timespec times[2] = { before.st_atim, before.st_mtim };
    if (putTimesBack && ::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
        throw std::runtime_error("cannot put the times back on " + path.string());
}

}

class StoreOutsideEdits : public StoreTest { };

TEST_F(StoreOutsideEdits, SaveBacksUpAndCopiesTheFileFoundWhateverItsTimes)
{
    struct Edit {
        const char* name;
        Replacement replacement;
        bool putTimesBack;
    };
    const Edit edits[] = {
        { "written in place, times put back", Replacement::writtenInPlace, true },
        { "truncated and written", Replacement::truncatedAndWritten, false },
        { "renamed over, times put back", Replacement::renamedOver, true },
        { "unlinked and created again, times put back", Replacement::unlinkedAndCreated, true },
    };
    struct Start {
        const char* name;
        int openedVersion;
        bool savedBefore; // the store saved once, so the file is its own version-5 bytes
    };
    const Start starts[] = {
        { "as opened, version 5", 5, false },
        { "as opened, version 4", 4, false },
        { "as the store saved it", 5, true },
    };
    const auto dataPath = storeDirectory() / "Tavero-data.json";
    const auto backupPath = storeDirectory() / "Tavero-data.json.bak";
    const auto copyPath = storeDirectory() / "Tavero-data-v4-before-staff-editing.json";

    {
        // Whole-second times reach the C library's callers, by path and by descriptor.
        WholeSecondTimes times(true);
        writeTestFile(m_directory.path() / "probe", "x");
        struct stat byPath {};
        struct stat byDescriptor {};
        int probe = ::open((m_directory.path() / "probe").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(probe, 0);
        ASSERT_EQ(::fstat(probe, &byDescriptor), 0);
        ::close(probe);
        ASSERT_EQ(::stat((m_directory.path() / "probe").c_str(), &byPath), 0);
        for (const struct stat& status : { byPath, byDescriptor })
            ASSERT_EQ(status.st_atim.tv_nsec + status.st_mtim.tv_nsec + status.st_ctim.tv_nsec, 0);
    }

    for (bool coarse : { false, true }) {
        for (const Start& start : starts) {
            for (const Edit& edit : edits) {
                for (int foundVersion : { 4, 5 }) {
                    SCOPED_TRACE(std::string(coarse ? "whole-second times, " : "fine times, ") + start.name + ", " + edit.name + ", found version "
                        + std::to_string(foundVersion));
                    std::filesystem::remove_all(storeDirectory());
                    Json root = dataFileJson(start.openedVersion);
                    root["events"].push_back(eventJson("E1", "Gala", Json::array({ personJson("P1", "Ann") })));
                    writeDataFile(root);
                    WholeSecondTimes times(coarse);
                    open();
                    if (start.savedBefore)
                        store().persist();

                    const int versionOnDisk = start.savedBefore ? 5 : start.openedVersion;
                    std::string found = replacedOnce(readTestFile(dataPath), "\"Ann\"", "\"Bob\"");
                    found = replacedOnce(found, "\"version\": " + std::to_string(versionOnDisk), "\"version\": " + std::to_string(foundVersion));
                    replaceFromOutside(dataPath, found, edit.replacement, edit.putTimesBack);
                    ASSERT_EQ(readTestFile(dataPath), found);

                    store().persist();
                    EXPECT_EQ(readTestFile(backupPath), found);
                    if (foundVersion == 4)
                        EXPECT_EQ(std::filesystem::exists(copyPath) ? readTestFile(copyPath) : "(no copy)", found);
                    else
                        EXPECT_FALSE(std::filesystem::exists(copyPath));
                    EXPECT_EQ(decodeStoreDataFile(readTestFile(dataPath)), store().data());
                }
            }
        }
    }
}
