/*
 * Tests for TaveroStore covering how it opens and refuses data files, validates and updates the
 * verified identity, saves with a backup and a one-time version-4 copy, authorises actions by
 * session mode, builds state snapshots, and scales in time and memory. Most tests write a data
 * file, open a store on it through the fixture, call handle, persist or authorize, and then check
 * both the store's memory and the bytes left on disk. To measure memory, the global allocation
 * functions are replaced so that every allocation updates two shared counters, heapInUse and
 * heapPeak. peakHeapGrowth resets the peak and then runs a step, so the memory test must open its
 * store inside that step. Counting is compiled out under AddressSanitizer, and that test then
 * skips itself.
 */
#include "store/store.h"

#include "store_fixture.h"
#include "support/thread_cpu_time.h"

#include <atomic>
#include <gmock/gmock.h>
#include <malloc.h>
#include <sys/stat.h>

using namespace tavero;
using namespace tavero::test;
using ::testing::EndsWith;
using ::testing::HasSubstr;

// GCC names AddressSanitizer with a macro, clang as a feature.
#if defined(__SANITIZE_ADDRESS__)
#define TAVERO_HEAP_COUNTED 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVERO_HEAP_COUNTED 0
#endif
#endif
#ifndef TAVERO_HEAP_COUNTED
// Neither check found AddressSanitizer, so the replacement allocation functions below are compiled
// in and the heap is counted.
#define TAVERO_HEAP_COUNTED 1
#endif

// The heap in use is counted by this program's own allocation functions, so that a test can
// compare the memory a step takes with the size of its input. Left out under AddressSanitizer,
// whose allocator must see every new and delete to check that they pair up.
namespace {

// Bytes currently held through the replaced operator new, counted by malloc_usable_size. That is
// the block's real size, which can exceed the size requested. Under AddressSanitizer nothing
// updates it and it stays zero.
std::atomic<std::ptrdiff_t> heapInUse { 0 };
// Highest value heapInUse has reached since peakHeapGrowth last reset it. Only countedAllocation
// raises it.
std::atomic<std::ptrdiff_t> heapPeak { 0 };

#if TAVERO_HEAP_COUNTED
// Backs every replaced operator new: it allocates with malloc and adds the block's usable size to
// the running total and, if that total is a new high, to the peak.
void* countedAllocation(std::size_t size)
{
    // A zero-byte request still asks malloc for one byte, because operator new must return a
    // non-null pointer for size zero, and malloc(0) may return null, which would then be taken for
    // failure.
    void* block = std::malloc(size == 0 ? 1 : size);
    // operator new must throw rather than return null when memory runs out.
    if (!block)
        throw std::bad_alloc();
    // fetch_add returns the total before the addition, so the size is added once more to get the
    // total after it. For example, with 100 bytes in use and a block of usable size 32, fetch_add
    // returns 100 and inUse becomes 132.
    std::ptrdiff_t inUse = heapInUse.fetch_add(static_cast<std::ptrdiff_t>(malloc_usable_size(block)), std::memory_order_relaxed)
        + static_cast<std::ptrdiff_t>(malloc_usable_size(block));
    // Relaxed ordering is enough, since only the counts matter and no other memory is published
    // through them.
    std::ptrdiff_t peak = heapPeak.load(std::memory_order_relaxed);
    // Raises the peak only while this total is higher. When compare_exchange_weak fails, it
    // reloads peak with the stored value, so the loop ends once this thread has stored its total
    // or another thread has stored a higher one.
    while (inUse > peak && !heapPeak.compare_exchange_weak(peak, inUse, std::memory_order_relaxed)) { }
    return block;
}

// Backs every replaced operator delete. Deleting null does nothing, as the language requires.
void countedRelease(void* block) noexcept
{
    if (!block)
        return;
    // Subtracts the same usable size that countedAllocation added, so the two always cancel even
    // when malloc rounds sizes up. This must happen before free, because malloc_usable_size needs
    // a live block.
    heapInUse.fetch_sub(static_cast<std::ptrdiff_t>(malloc_usable_size(block)), std::memory_order_relaxed);
    std::free(block);
}
#endif

// The most heap the step had in use at one time, beyond what was in use before it.
std::size_t peakHeapGrowth(const std::function<void()>& step)
{
    // The peak starts at the current total and can only rise while the step runs, so the
    // difference returned is never negative. Memory the step frees below its starting level does
    // not reduce the result. Under AddressSanitizer both counters stay zero and the result is
    // zero.
    std::ptrdiff_t before = heapInUse.load();
    heapPeak.store(before);
    step();
    return static_cast<std::size_t>(heapPeak.load() - before);
}

}

#if TAVERO_HEAP_COUNTED
// Replacing the global allocation functions is allowed by the language, so every new in the
// program, including those in the store and the test framework, goes through the counters.
void* operator new(std::size_t size) { return countedAllocation(size); }
void* operator new[](std::size_t size) { return countedAllocation(size); }
void operator delete(void* block) noexcept { countedRelease(block); }
void operator delete[](void* block) noexcept { countedRelease(block); }
// The sized forms ignore the size they are given, because the block's usable size is read from the
// block itself.
void operator delete(void* block, std::size_t) noexcept { countedRelease(block); }
void operator delete[](void* block, std::size_t) noexcept { countedRelease(block); }
#endif

class StoreOpening : public StoreTest { };

// A company folder with no data file opens as an empty supervisor store with the default equipment
// library and the identity's company. Both the company folder and its parent are created
// owner-only, with mode 0700, and no file is written until a save.
TEST_F(StoreOpening, EmptyDirectoryGivesEmptySupervisorStoreAndWritesNothing)
{
    TaveroStore& opened = open();
    EXPECT_EQ(opened.mode(), StoreMode::supervisor);
    EXPECT_TRUE(opened.data().events.empty());
    EXPECT_FALSE(opened.data().currentEventId);
    EXPECT_EQ(opened.data().equipmentLibrary(), defaultEquipmentTypes);
    EXPECT_EQ(opened.data().company, (LocalCompany { companyID, "Harbour Events" }));
    EXPECT_EQ(fileMode(storeDirectory()), 0700u);
    EXPECT_EQ(fileMode(storeDirectory().parent_path()), 0700u);
    EXPECT_TRUE(std::filesystem::is_empty(storeDirectory()));
}

// Each case starts from a valid file whose event E1 holds P1 and P2 and changes one thing. It
// expects the fixed prefix naming the data file and backup paths, followed by the case's own
// cause. The company id is matched exactly: the same id in upper case is refused here, even though
// identity validation accepts upper case.
TEST_F(StoreOpening, RefusesBadFilesWithTheWrappedMessage)
{
    struct Case {
        const char* description;
        std::function<void(Json&)> edit;
        std::string cause;
    };
    // Shared by every case, so P1 is always active in E1.
    Json people = Json::array({ personJson("P1", "Ann"), personJson("P2", "Bob") });
    const Case cases[] = {
        { "version 3", [](Json& root) { root["version"] = 3; }, "This attendance file uses an unsupported version." },
        { "version 6", [](Json& root) { root["version"] = 6; }, "This attendance file uses an unsupported version." },
        { "duplicate event ids", [](Json& root) { root["events"].push_back(eventJson("E1", "Again")); }, "The saved event index is invalid." },
        { "current event missing", [](Json& root) { root["currentEventId"] = "NOPE"; }, "The saved event index is invalid." },
        { "no company", [](Json& root) { root.erase("company"); }, "These saved events belong to a different company." },
        { "null company", [](Json& root) { root["company"] = nullptr; }, "These saved events belong to a different company." },
        { "another company", [](Json& root) { root["company"]["id"] = otherCompanyID; }, "These saved events belong to a different company." },
        { "company id in another case", [](Json& root) { root["company"]["id"] = "0F8FAD5B-D9CB-469F-A165-70867728950E"; }, "These saved events belong to a different company." },
        { "duplicate staff", [](Json& root) { root["events"][0]["people"].push_back(personJson("P1", "Copy")); }, "The saved staff roster or removal history is invalid." },
        { "active and open removal", [](Json& root) {
              // A removal with no restoredAt is still open. Having it for P1, who is also on the
              // active roster, is refused, whereas the same removal once restored opens in
              // ActiveStaffWithRestoredRemovalOpens.
              root["events"][0]["removedPeople"] = Json::array({ { { "id", "R1" }, { "person", personJson("P1", "Ann") }, { "removedAt", "t" }, { "removedBy", "b" }, { "removedByUserId", "u" } } });
          }, "The saved staff roster or removal history is invalid." },
        { "two open removals of one person", [](Json& root) {
              // P9 is not on the roster, so only the two open removals of one person, differing
              // just in id, cause the refusal.
              Json removal = { { "id", "R1" }, { "person", personJson("P9", "Zed") }, { "removedAt", "t" }, { "removedBy", "b" }, { "removedByUserId", "u" } };
              Json second = removal;
              second["id"] = "R2";
              root["events"][0]["removedPeople"] = Json::array({ removal, second });
          }, "The saved staff roster or removal history is invalid." },
        { "duplicate removal ids", [](Json& root) {
              // Both removals are closed by restoredAt, so only their shared id causes the
              // refusal.
              Json removal = { { "id", "R1" }, { "person", personJson("P9", "Zed") }, { "removedAt", "t" }, { "removedBy", "b" }, { "removedByUserId", "u" }, { "restoredAt", "t" } };
              root["events"][0]["removedPeople"] = Json::array({ removal, removal });
          }, "The saved staff roster or removal history is invalid." },
        { "missing people", [](Json& root) { root["events"][0].erase("people"); }, "The value “events[0].people” is missing." },
        { "not JSON", [](Json& root) { root = "not an object"; }, "The data should be an object but is a string." },
    };
    // Each case rewrites the whole file from a fresh root, so no edit carries over, and open()
    // replaces any store left by the previous case.
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.description);
        Json root = dataFileJson();
        root["events"].push_back(eventJson("E1", "Gala", people));
        testCase.edit(root);
        writeDataFile(root);
        // Kept to prove the refusal leaves the file byte-for-byte unchanged.
        std::string before = readTestFile(storeDirectory() / "Tavero-data.json");
        EXPECT_EQ(thrownMessage<TaveroFailure>([&] { open(); }),
            "Tavero could not open its saved attendance data. Your file has been left unchanged at " + (storeDirectory() / "Tavero-data.json").string()
                + ". A previous saved copy may be available at " + (storeDirectory() / "Tavero-data.json.bak").string() + ". " + testCase.cause);
        EXPECT_EQ(readTestFile(storeDirectory() / "Tavero-data.json"), before);
        // A refused file is never backed up.
        EXPECT_FALSE(std::filesystem::exists(storeDirectory() / "Tavero-data.json.bak"));
    }
}

// A valid document followed by a NUL and junk is refused as a whole rather than read up to the
// NUL. The directory listing afterwards shows that no backup, copy or temporary file was left
// behind.
TEST_F(StoreOpening, DataFileWithANulIsRefusedAndNothingIsWritten)
{
    Json root = dataFileJson();
    root["events"].push_back(eventJson("E1", "Gala"));
    const std::string bytes = writePrettyJson(root) + std::string(1, '\0') + "{garbage";
    std::filesystem::create_directories(storeDirectory());
    writeTestFile(storeDirectory() / "Tavero-data.json", bytes);
    EXPECT_THAT(thrownMessage<TaveroFailure>([&] { open(); }),
        ::testing::AllOf(::testing::StartsWith("Tavero could not open its saved attendance data. Your file has been left unchanged at "),
            EndsWith(". The data is not valid JSON.")));
    EXPECT_EQ(readTestFile(storeDirectory() / "Tavero-data.json"), bytes);
    std::vector<std::string> entries;
    for (const auto& entry : std::filesystem::directory_iterator(storeDirectory()))
        entries.push_back(entry.path().filename().string());
    EXPECT_EQ(entries, std::vector<std::string> { "Tavero-data.json" });
}

// A version-4 file in which P1 is active with only a restored removal opens, and the version stays
// 4 in memory until a save.
TEST_F(StoreOpening, ActiveStaffWithRestoredRemovalOpens)
{
    Json root = dataFileJson(4);
    Json event = eventJson("E1", "Gala", Json::array({ personJson("P1", "Ann") }));
    event["removedPeople"] = Json::array({ { { "id", "R1" }, { "person", personJson("P1", "Ann") }, { "removedAt", "t" }, { "removedBy", "b" }, { "removedByUserId", "u" }, { "restoredAt", "t2" } } });
    root["events"].push_back(event);
    root["currentEventId"] = "E1";
    writeDataFile(root);
    EXPECT_NO_THROW(open());
    EXPECT_EQ(store().data().version, 4);
}

// 20,000 staff is the boundary: exactly that many opens, and one more is refused with the roster
// message. The second pass overwrites the first pass's file.
TEST_F(StoreOpening, StaffLimitIsTwentyThousandPerEvent)
{
    for (std::size_t count : { std::size_t { 20000 }, std::size_t { 20001 } }) {
        Json people = Json::array();
        for (std::size_t index = 0; index < count; ++index)
            people.push_back(personJson("P" + std::to_string(index), "Person"));
        Json root = dataFileJson();
        root["events"].push_back(eventJson("E1", "Gala", people));
        writeDataFile(root);
        if (count == 20000)
            EXPECT_NO_THROW(open());
        else
            EXPECT_THAT(thrownMessage<TaveroFailure>([&] { open(); }), EndsWith("The saved staff roster or removal history is invalid."));
    }
}

// A directory in place of the data file makes reading fail. That is reported as an error and not
// taken as a missing file that would give an empty store.
TEST_F(StoreOpening, UnreadableDataFileIsAnErrorNotAnEmptyStore)
{
    std::filesystem::create_directories(storeDirectory() / "Tavero-data.json");
    EXPECT_THAT(thrownMessage<TaveroFailure>([&] { open(); }), HasSubstr("Tavero could not open its saved attendance data."));
}

// A named pipe would block a plain read with no writer, and /dev/zero never ends. This test can
// only finish if the store refuses such files before reading them.
TEST_F(StoreOpening, RefusesADataFileThatIsNotARegularFileWithoutWaiting)
{
    const std::filesystem::path dataFile = storeDirectory() / "Tavero-data.json";
    struct Case {
        std::string name;
        std::function<void()> place;
    };
    const Case cases[] = {
        { "named pipe", [&] { ASSERT_EQ(::mkfifo(dataFile.c_str(), 0600), 0); } },
        { "link to an endless device", [&] { std::filesystem::create_symlink("/dev/zero", dataFile); } },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Clears the previous case's pipe or link, since mkfifo and create_symlink fail if the
        // name already exists.
        std::filesystem::remove_all(storeDirectory());
        std::filesystem::create_directories(storeDirectory());
        testCase.place();
        EXPECT_THAT(thrownMessage<TaveroFailure>([&] { open(); }),
            ::testing::StartsWith("Tavero could not open its saved attendance data. Your file has been left unchanged at " + dataFile.string()));
    }
}

TEST_F(StoreOpening, RemovesTemporaryFilesOfInterruptedSaves)
{
    writeDataFile(dataFileJson());
    // The middle part needs UUID form: the same name with not-a-uuid in that place is kept.
    const std::string uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
    const std::string leftovers[] = {
        ".Tavero-data.json." + uuid + ".tmp",
        ".Tavero-data.json.bak." + uuid + ".tmp",
        ".Tavero-data-v4-before-staff-editing.json." + uuid + ".tmp",
    };
    const std::string kept[] = {
        "Tavero-data.json",
        ".Tavero-data.json.not-a-uuid.tmp",
        ".other.json." + uuid + ".tmp",
        "Tavero-data.json." + uuid + ".tmp",
        ".Tavero-data.json." + uuid + ".tmp.keep",
    };
    for (const auto& name : leftovers)
        writeTestFile(storeDirectory() / name, "interrupted");
    // Tavero-data.json already holds valid data from writeDataFile, and the check keeps it from
    // being overwritten so that open() succeeds.
    for (const auto& name : kept) {
        if (!std::filesystem::exists(storeDirectory() / name))
            writeTestFile(storeDirectory() / name, "someone else's");
    }
    open();
    for (const auto& name : leftovers)
        EXPECT_FALSE(std::filesystem::exists(storeDirectory() / name)) << name;
    for (const auto& name : kept)
        EXPECT_TRUE(std::filesystem::exists(storeDirectory() / name)) << name;
}

// The role admin is not accepted, and the refusal comes before the company folder is created.
TEST_F(StoreOpening, InvalidIdentityIsRefusedBeforeTouchingTheDisk)
{
    TaveroRemoteIdentity identity = supervisorIdentity();
    identity.role = "admin";
    EXPECT_EQ(thrownMessage<TaveroFailure>([&] { open(identity); }), "The verified company account is invalid.");
    EXPECT_FALSE(std::filesystem::exists(storeDirectory()));
}

// A regular file named Companies blocks the folder creation. The failure surfaces as a
// UserFacingError naming the path, not as the wrapped open failure.
TEST_F(StoreOpening, DirectoryFailureIsTheSystemError)
{
    writeTestFile(m_directory / "Companies", "a file in the way");
    try {
        open();
        FAIL() << "opened";
    } catch (const TaveroFailure&) {
        FAIL() << "wrapped";
    } catch (const UserFacingError& error) {
        EXPECT_THAT(error.message(), HasSubstr("Companies"));
    }
}

TEST(StoreIdentity, ValidationTable)
{
    struct Case {
        const char* description;
        std::function<void(TaveroRemoteIdentity&)> edit;
        bool valid;
    };
    const Case cases[] = {
        { "as given", [](auto&) {}, true },
        { "upper-case company id", [](auto& identity) { identity.companyID = "0F8FAD5B-D9CB-469F-A165-70867728950E"; }, true },
        { "company id not a UUID", [](auto& identity) { identity.companyID = "company-1"; }, false },
        { "user id not a UUID", [](auto& identity) { identity.userID = ""; }, false },
        { "owner", [](auto& identity) { identity.role = "owner"; }, true },
        { "manager", [](auto& identity) { identity.role = "manager"; }, true },
        { "other role", [](auto& identity) { identity.role = "Owner"; }, false },
        { "160-character name", [](auto& identity) { identity.name = std::string(160, 'a'); }, true },
        { "161-character name", [](auto& identity) { identity.name = std::string(161, 'a'); }, false },
        { "160 accented characters", [](auto& identity) { identity.name.clear(); for (int i = 0; i < 160; ++i) identity.name += "e\u0301"; }, true },
        { "blank name", [](auto& identity) { identity.name = "  \n "; }, false },
        { "blank company name", [](auto& identity) { identity.companyName = "\t"; }, false },
        { "161-character company name", [](auto& identity) { identity.companyName = std::string(161, 'c'); }, false },
        { "email without at sign", [](auto& identity) { identity.email = "sam.example.com"; }, false },
        { "254-character email", [](auto& identity) { identity.email = std::string(242, 'a') + "@example.com"; }, true },
        { "255-character email", [](auto& identity) { identity.email = std::string(243, 'a') + "@example.com"; }, false },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.description);
        TaveroRemoteIdentity identity = supervisorIdentity();
        testCase.edit(identity);
        if (testCase.valid)
            EXPECT_NO_THROW(TaveroStore::validateIdentity(identity));
        else
            EXPECT_EQ(thrownMessage<TaveroFailure>([&] { TaveroStore::validateIdentity(identity); }), "The verified company account is invalid.");
    }
}

class StoreIdentityUpdate : public StoreTest { };

// With false, a new company name shows in the next snapshot without any save and without changing
// the mode. Passing true afterwards returns the session from staff to supervisor.
TEST_F(StoreIdentityUpdate, NewCompanyNameShowsAtOnceWithoutSaving)
{
    Json root = dataFileJson();
    root["events"].push_back(eventJson("E1", "Gala", Json::array({ personJson("P1", "Ann") })));
    root["currentEventId"] = "E1";
    writeDataFile(root);
    open();
    // Staff mode first, so that the update with false can be seen to leave the mode alone.
    store().handle("enterStaffMode", Json::object());

    TaveroRemoteIdentity renamed = supervisorIdentity();
    renamed.companyName = "Harbour Events Ltd";
    store().updateVerifiedIdentity(renamed, false);
    Json state = store().handle("bootstrap", Json::object()).json();
    EXPECT_EQ(state["company"]["name"], "Harbour Events Ltd");
    EXPECT_EQ(state["session"]["mode"], "staff");
    // Ltd missing from the file shows that nothing was saved.
    EXPECT_THAT(readTestFile(storeDirectory() / "Tavero-data.json"), Not(HasSubstr("Ltd")));

    store().updateVerifiedIdentity(renamed, true);
    EXPECT_EQ(store().mode(), StoreMode::supervisor);
}

// Both refusals leave the stored identity exactly as it was opened.
TEST_F(StoreIdentityUpdate, RefusesAnotherCompanyOrInvalidIdentityAndKeepsState)
{
    open();
    TaveroRemoteIdentity other = supervisorIdentity();
    other.companyID = otherCompanyID;
    EXPECT_EQ(thrownMessage<TaveroFailure>([&] { store().updateVerifiedIdentity(other, true); }), "The company account changed. Sign in again.");
    TaveroRemoteIdentity invalid = supervisorIdentity();
    invalid.email = "none";
    EXPECT_EQ(thrownMessage<TaveroFailure>([&] { store().updateVerifiedIdentity(invalid, true); }), "The verified company account is invalid.");
    EXPECT_EQ(store().identity(), supervisorIdentity());
}

// After logout the session is locked and even staff mode is refused. An update with true then
// brings back the supervisor session with its user id.
TEST_F(StoreIdentityUpdate, LogoutThenUpdateRestoresSupervisor)
{
    open();
    store().handle("logout", Json::object());
    EXPECT_EQ(thrownMessage<TaveroFailure>([&] { store().handle("enterStaffMode", Json::object()); }), "Sign in to use this action.");
    store().updateVerifiedIdentity(supervisorIdentity(), true);
    EXPECT_EQ(store().handle("bootstrap", Json::object())["session"]["userId"], supervisorUserID);
}

class StoreSaving : public StoreTest { };

// Under umask 022 a new file would usually get mode 0644. Finding 0600 shows that the store asks
// for owner-only permissions and does not rely on the umask.
TEST_F(StoreSaving, FirstSaveCreatesOnlyTheDataFileWithOwnerOnlyMode)
{
    mode_t previous = ::umask(022);
    open();
    store().persist();
    ::umask(previous);
    EXPECT_EQ(fileMode(storeDirectory() / "Tavero-data.json"), 0600u);
    EXPECT_FALSE(std::filesystem::exists(storeDirectory() / "Tavero-data.json.bak"));
    EXPECT_FALSE(std::filesystem::exists(storeDirectory() / "Tavero-data-v4-before-staff-editing.json"));
    // Decoding the written file gives back exactly the data in memory.
    EXPECT_EQ(decodeStoreDataFile(readTestFile(storeDirectory() / "Tavero-data.json")), store().data());
}

// The first save of a version-4 file copies its original bytes both to the one-time version-4 copy
// and to the backup, and writes version 5. The second save leaves the copy alone and backs up the
// first save.
TEST_F(StoreSaving, VersionFourFileIsCopiedOnceThenBackedUp)
{
    Json root = dataFileJson(4);
    root["events"].push_back(eventJson("E1", "Gala"));
    writeDataFile(root);
    std::string versionFour = readTestFile(storeDirectory() / "Tavero-data.json");
    open();

    store().persist();
    std::string firstSave = readTestFile(storeDirectory() / "Tavero-data.json");
    EXPECT_EQ(readTestFile(storeDirectory() / "Tavero-data-v4-before-staff-editing.json"), versionFour);
    EXPECT_EQ(readTestFile(storeDirectory() / "Tavero-data.json.bak"), versionFour);
    // Saving raises the version from 4 to 5.
    EXPECT_EQ(Json::parse(firstSave)["version"], 5);
    for (const char* name : { "Tavero-data.json", "Tavero-data.json.bak", "Tavero-data-v4-before-staff-editing.json" })
        EXPECT_EQ(fileMode(storeDirectory() / name), 0600u) << name;

    store().persist();
    EXPECT_EQ(readTestFile(storeDirectory() / "Tavero-data-v4-before-staff-editing.json"), versionFour);
    EXPECT_EQ(readTestFile(storeDirectory() / "Tavero-data.json.bak"), firstSave);
    // Nothing changed between the saves, so the second writes the same bytes as the first.
    EXPECT_EQ(readTestFile(storeDirectory() / "Tavero-data.json"), firstSave);
}

// An existing version-4 copy is kept as it is, even when it is not JSON.
TEST_F(StoreSaving, ExistingVersionFourCopyIsNeverOverwritten)
{
    writeDataFile(dataFileJson(4));
    writeTestFile(storeDirectory() / "Tavero-data-v4-before-staff-editing.json", "earlier copy");
    open();
    store().persist();
    EXPECT_EQ(readTestFile(storeDirectory() / "Tavero-data-v4-before-staff-editing.json"), "earlier copy");
}

// Whether the version-4 copy is made depends only on the file found at save time, not on what was
// opened. It is made only when that file parses as a JSON object whose version equals 4
// numerically: 4.0 counts, while "4", [4] and a NUL followed by junk do not. The backup always
// receives the found bytes exactly.
TEST_F(StoreSaving, CopyIsDecidedByTheFileFoundAtSaveTime)
{
    const std::string versionFour = writePrettyJson(dataFileJson(4));
    const std::string versionFive = writePrettyJson(dataFileJson(5));
    const std::string notJSON = "not json {";
    struct Case {
        const char* name;
        std::optional<std::string> opened; // the data file at opening, if any
        bool savedBefore;                  // whether the store saved once before the file changed
        std::optional<std::string> found;  // what another program leaves there; nullopt: no change
        bool removed;                      // whether another program removes the data file
        std::optional<std::string> copy;   // the version-4 copy expected after the save
    };
    const Case cases[] = {
        { "version 4 unchanged", versionFour, false, std::nullopt, false, versionFour },
        { "version 5 unchanged", versionFive, false, std::nullopt, false, std::nullopt },
        { "no file", std::nullopt, false, std::nullopt, false, std::nullopt },
        { "version 5 replaced by version 4", versionFive, false, versionFour, false, versionFour },
        { "own save replaced by version 4", versionFive, true, versionFour, false, versionFour },
        { "version 4 appears where there was none", std::nullopt, false, versionFour, false, versionFour },
        { "version 4 replaced by bytes that do not parse", versionFour, false, notJSON, false, std::nullopt },
        { "version 4 replaced by version 5", versionFour, false, versionFive, false, std::nullopt },
        { "version 4 removed", versionFour, false, std::nullopt, true, std::nullopt },
        { "version 4 as 4.0", versionFive, false, R"({"version": 4.0})", false, R"({"version": 4.0})" },
        { "version 4 as text", versionFive, false, R"({"version": "4"})", false, std::nullopt },
        { "version 4 in an array", versionFive, false, "[4]", false, std::nullopt },
        { "version 4 with a NUL and junk after it", versionFive, false, versionFour + std::string(1, '\0') + "{junk", false, std::nullopt },
    };
    const auto copyPath = storeDirectory() / "Tavero-data-v4-before-staff-editing.json";
    const auto dataPath = storeDirectory() / "Tavero-data.json";
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Each case starts from an empty folder, and open() replaces the previous case's store.
        std::filesystem::remove_all(storeDirectory());
        std::filesystem::create_directories(storeDirectory());
        if (testCase.opened)
            writeTestFile(dataPath, *testCase.opened);
        open();
        if (testCase.savedBefore) {
            store().persist();
            // A save over a version-5 file makes no copy, so any copy later comes only from the
            // replacement.
            ASSERT_FALSE(std::filesystem::exists(copyPath));
        }
        if (testCase.found) {
            // As another program replaces a file: a new file renamed over the old one.
            writeTestFile(storeDirectory() / "incoming", *testCase.found);
            std::filesystem::rename(storeDirectory() / "incoming", dataPath);
        }
        if (testCase.removed)
            std::filesystem::remove(dataPath);
        // The bytes on disk just before the save, which the backup must then match.
        std::optional<std::string> previous = std::filesystem::exists(dataPath) ? std::optional(readTestFile(dataPath)) : std::nullopt;

        store().persist();
        if (testCase.copy)
            EXPECT_EQ(std::filesystem::exists(copyPath) ? readTestFile(copyPath) : "(no copy)", *testCase.copy);
        else
            EXPECT_FALSE(std::filesystem::exists(copyPath));
        // Whatever was found is backed up exactly; only a missing file leaves no backup.
        if (previous)
            EXPECT_EQ(readTestFile(storeDirectory() / "Tavero-data.json.bak"), *previous);
        else
            EXPECT_FALSE(std::filesystem::exists(storeDirectory() / "Tavero-data.json.bak"));
        // Whatever was found, the new data file decodes to the store's memory.
        EXPECT_EQ(decodeStoreDataFile(readTestFile(dataPath)), store().data());
    }
}

// A directory where the backup belongs makes replacing the backup fail. The save is then refused
// with the disk-space message, and the data file is left unchanged.
TEST_F(StoreSaving, FailureIsWrappedAndLeavesTheDataFile)
{
    writeDataFile(dataFileJson());
    open();
    std::string before = readTestFile(storeDirectory() / "Tavero-data.json");
    std::filesystem::create_directory(storeDirectory() / "Tavero-data.json.bak");
    EXPECT_THAT(thrownMessage<TaveroFailure>([&] { store().persist(); }),
        ::testing::StartsWith("Your change was not saved. Check that the computer has free disk space and that the Tavero data folder is writable. Could not replace “"));
    EXPECT_EQ(readTestFile(storeDirectory() / "Tavero-data.json"), before);
}

// A byte that is not valid UTF-8 is refused when the request arrives, whether it is in a value or
// in a key, and the file is untouched.
TEST_F(StoreSaving, TextThatIsNotUTF8NeverReachesTheDataFile)
{
    writeDataFile(dataFileJson());
    open();
    std::string before = readTestFile(storeDirectory() / "Tavero-data.json");
    EXPECT_EQ(thrownMessage<TaveroFailure>([&] { store().handle("createEvent", { { "name", "Gala \xC3" } }); }),
        "This request contains text that could not be read. Check what was entered and try again.");
    EXPECT_EQ(thrownMessage<TaveroFailure>([&] { store().handle("createEvent", { { "name", "Gala" }, { "\xFF", 1 } }); }),
        "This request contains text that could not be read. Check what was entered and try again.");
    EXPECT_EQ(readTestFile(storeDirectory() / "Tavero-data.json"), before);

    // Text that reached memory another way still stops at the writer, and memory rolls back.
    TaveroRemoteIdentity identity = supervisorIdentity();
    identity.companyName = "Harbour \xC3";
    // An update with false changes memory without saving, which is how the bad company name gets
    // past request checking.
    store().updateVerifiedIdentity(identity, false);
    std::size_t eventsBefore = store().data().events.size();
    EXPECT_THAT(thrownMessage<TaveroFailure>([&] { store().handle("createEvent", { { "name", "Gala" } }); }),
        ::testing::StartsWith("Your change was not saved."));
    // The failed save rolls memory back, so the event created by the refused request is gone.
    EXPECT_EQ(store().data().events.size(), eventsBefore);
    EXPECT_EQ(readTestFile(storeDirectory() / "Tavero-data.json"), before);
    EXPECT_NO_THROW(decodeStoreDataFile(readTestFile(storeDirectory() / "Tavero-data.json")));
}

class StoreAuthorisation : public StoreTest { };

// Each action is authorised in turn as supervisor, staff and locked. Account management is refused
// in every mode in favour of the online service. Attendance and equipment toggling also work in
// staff mode, and an unknown action passes authorisation for a supervisor.
TEST_F(StoreAuthorisation, ModeByActionTable)
{
    const std::string online = "Manage company accounts through the online account service.";
    const std::string signIn = "Sign in to use this action.";
    struct Case {
        std::string action;
        std::string supervisor, staff, locked; // "" passes
    };
    const Case cases[] = {
        { "bootstrap", "", "", "" },
        { "logout", "", "", "" },
        { "login", online, online, online },
        { "setupCompany", online, online, online },
        { "addUser", online, online, online },
        { "setUserActive", online, online, online },
        { "updateCompany", online, online, online },
        { "changePassword", online, online, online },
        { "resetUserPassword", online, online, online },
        { "setAttendance", "", "", signIn },
        { "toggleEquipment", "", "", signIn },
        { "assignName", "", signIn, signIn },
        { "enterStaffMode", "", signIn, signIn },
        { "createEvent", "", signIn, signIn },
        { "addPerson", "", signIn, signIn },
        { "updatePerson", "", signIn, signIn },
        { "removePerson", "", signIn, signIn },
        { "restorePerson", "", signIn, signIn },
        { "loadDemo", "", signIn, signIn },
        { "chooseImport", "", signIn, signIn },
        { "exportCSV", "", signIn, signIn },
        { "somethingElse", "", signIn, signIn },
    };
    Json root = dataFileJson();
    root["events"].push_back(eventJson("E1", "Gala", Json::array({ personJson("P1", "Ann") })));
    root["currentEventId"] = "E1";
    writeDataFile(root);
    open();
    // Only the first 200 characters of a refusal are compared.
    auto outcome = [&](const std::string& action) { return thrownMessage<TaveroFailure>([&] { store().authorize(action); }).substr(0, 200); };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.action);
        // The previous case ended locked, so each case first restores the supervisor session.
        store().updateVerifiedIdentity(supervisorIdentity(), true);
        EXPECT_EQ(outcome(testCase.action), testCase.supervisor);
        // This works because the fixture's current event E1 has a staff member.
        store().handle("enterStaffMode", Json::object());
        EXPECT_EQ(outcome(testCase.action), testCase.staff);
        store().handle("logout", Json::object());
        EXPECT_EQ(outcome(testCase.action), testCase.locked);
    }
}

// Authorisation runs before dispatch: a supervisor learns that an action is unsupported, while a
// locked session only gets the sign-in message. Action names are case-sensitive.
TEST_F(StoreAuthorisation, UnknownActionsAreNotSupportedAfterAuthorisation)
{
    open();
    EXPECT_EQ(thrownMessage<TaveroFailure>([&] { store().handle("exportCSV", Json::object()); }), "This action is not supported: exportCSV.");
    EXPECT_EQ(thrownMessage<TaveroFailure>([&] { store().handle("Bootstrap", Json::object()); }), "This action is not supported: Bootstrap.");
    store().handle("logout", Json::object());
    EXPECT_EQ(thrownMessage<TaveroFailure>([&] { store().handle("exportCSV", Json::object()); }), "Sign in to use this action.");
}

// Staff mode needs a current event, and then staff in it. Each refusal names the missing step and
// leaves the mode as supervisor.
TEST_F(StoreAuthorisation, StaffModeNeedsACurrentEventWithStaff)
{
    Json root = dataFileJson();
    root["events"].push_back(eventJson("E1", "Empty"));
    writeDataFile(root);
    open();
    EXPECT_EQ(thrownMessage<TaveroFailure>([&] { store().handle("enterStaffMode", Json::object()); }), "Choose or import an event first.");
    // The same file with E1 made current, reopened to reach the second refusal.
    root["currentEventId"] = "E1";
    writeDataFile(root);
    open();
    EXPECT_EQ(thrownMessage<TaveroFailure>([&] { store().handle("enterStaffMode", Json::object()); }), "Import staff before opening staff check-in.");
    EXPECT_EQ(store().mode(), StoreMode::supervisor);
}

// Three events, with B current: Bob holds a radio, B enables only the headset, and there is one
// open removal. The library has three types.
class StoreSnapshot : public StoreTest {
protected:
    void SetUp() override
    {
        Json root = dataFileJson();
        Json first = eventJson("A", "First", Json::array({ personJson("P1", "Ann") }));
        Json second = eventJson("B", "Second", Json::array({ personJson("P2", "Bob") }));
        second["people"][0]["equipment"] = { { "radio", true } };
        second["equipmentIds"] = Json::array({ "headset" });
        second["removedPeople"] = Json::array({ { { "id", "R1" }, { "person", personJson("P3", "Cat") }, { "removedAt", "t" }, { "removedBy", "b" }, { "removedByUserId", "u" } } });
        root["events"] = Json::array({ first, second, eventJson("C", "Third") });
        root["currentEventId"] = "B";
        root["equipmentCatalog"] = Json::array({ { { "id", "radio" }, { "name", "Radio" }, { "icon", "radio" } }, { { "id", "headset" }, { "name", "Headset" }, { "icon", "headset" } }, { { "id", "torch" }, { "name", "Torch" }, { "icon", "torch" } } });
        writeDataFile(root);
    }
};

// All events share one createdAt, and the listing puts C first and A last, the reverse of the
// file's order. Summaries carry no people, and only the current event carries its removals.
TEST_F(StoreSnapshot, SupervisorSeesEverythingNewestFirst)
{
    open(supervisorIdentity("owner"));
    Json state = store().handle("bootstrap", Json::object()).json();
    // The snapshot has exactly eleven top-level keys, so any new one must be added here.
    EXPECT_EQ(state.size(), 11u);
    EXPECT_EQ(state["session"], Json({ { "mode", "supervisor" }, { "supervisor", "Sam Carter" }, { "userId", supervisorUserID }, { "email", "sam@example.com" }, { "role", "owner" } }));
    EXPECT_EQ(state["setup"], Json({ { "required", false }, { "hasExistingEvents", true } }));
    EXPECT_EQ(state["company"], Json({ { "id", companyID }, { "name", "Harbour Events" } }));
    EXPECT_EQ(state["capabilities"]["manageUsers"], true);
    EXPECT_EQ(state["accountMode"], "online-preview");
    EXPECT_EQ(state["users"], Json::array());
    EXPECT_EQ(state["supervisors"], Json::array());
    ASSERT_EQ(state["events"].size(), 3u);
    EXPECT_EQ(state["events"][0]["id"], "C");
    EXPECT_EQ(state["events"][2]["id"], "A");
    EXPECT_FALSE(state["events"][0].contains("people"));
    EXPECT_EQ(state["currentEventId"], "B");
    EXPECT_EQ(state["event"]["id"], "B");
    EXPECT_EQ(state["event"]["removedPeople"].size(), 1u);
    EXPECT_EQ(state["equipmentCatalog"].size(), 3u);
}

// An owner may manage users, as the test above shows, but a manager may not.
TEST_F(StoreSnapshot, ManagerCannotManageUsers)
{
    open(supervisorIdentity("manager"));
    EXPECT_EQ(store().handle("bootstrap", Json::object())["capabilities"]["manageUsers"], false);
}

// Staff mode hides the supervisor's identity, every event except the current one, and the removal
// history. The torch is neither enabled nor issued, so it drops out of the catalogue.
TEST_F(StoreSnapshot, StaffCheckInSeesOnlyTheCurrentEvent)
{
    open(supervisorIdentity("owner"));
    Json state = store().handle("enterStaffMode", Json::object()).json();
    EXPECT_EQ(state["session"], Json({ { "mode", "staff" }, { "supervisor", nullptr }, { "userId", nullptr }, { "email", nullptr }, { "role", nullptr } }));
    EXPECT_EQ(state["capabilities"]["manageUsers"], false);
    ASSERT_EQ(state["events"].size(), 1u);
    EXPECT_EQ(state["events"][0]["id"], "B");
    EXPECT_FALSE(state["event"].contains("removedPeople"));
    EXPECT_EQ(state["event"]["people"].size(), 1u);
    // Radio is switched off for the event but still issued, so it stays listed, in library order.
    ASSERT_EQ(state["equipmentCatalog"].size(), 2u);
    EXPECT_EQ(state["equipmentCatalog"][0]["id"], "radio");
    EXPECT_EQ(state["equipmentCatalog"][1]["id"], "headset");
}

// A locked session still shows the company and whether events exist, but no events, current event
// or equipment.
TEST_F(StoreSnapshot, LockedShowsCompanyAndSetupOnly)
{
    open();
    Json state = store().handle("logout", Json::object()).json();
    EXPECT_EQ(state["session"]["mode"], "locked");
    EXPECT_TRUE(state["session"]["supervisor"].is_null());
    EXPECT_EQ(state["events"], Json::array());
    EXPECT_TRUE(state["event"].is_null());
    EXPECT_TRUE(state["currentEventId"].is_null());
    EXPECT_EQ(state["equipmentCatalog"], Json::array());
    EXPECT_EQ(state["setup"]["hasExistingEvents"], true);
    EXPECT_EQ(state["company"]["id"], companyID);
    EXPECT_EQ(state["capabilities"]["manageUsers"], false);
}

class StoreScale : public StoreTest { };

// Each operation runs on a store with 1,000 issued ids and on one with 16,000, and its CPU time
// must grow less than 36 times.
TEST_F(StoreScale, ManyIssuedEquipmentIdsCostLinearTime)
{
    // One person holding every type of a long library issued: each action below once searched
    // one list of ids for each entry of another.
    struct Operation {
        const char* name;
        std::function<void(TaveroStore& store, std::size_t count)> run;
    };
    // Ids of one length, as the library's own are, so that comparing two never ends at their sizes.
    auto allIDs = [](std::size_t count) {
        Json ids = Json::array();
        for (std::size_t index = 0; index < count; ++index) {
            std::string number = std::to_string(index);
            // Pads to six digits, so index 42 becomes kit-000042, and every id up to 999,999 has
            // the same length.
            ids.push_back("kit-" + std::string(6 - number.size(), '0') + number);
        }
        return ids;
    };
    const Operation operations[] = {
        { "state snapshot", [&](TaveroStore& store, std::size_t) { store.handle("bootstrap", Json::object()); } },
        { "report", [&](TaveroStore& store, std::size_t) { store.exportCSV(); } },
        // Refused once every type is matched, for the last one is still issued: nothing is saved,
        // so no disk write hides the matching.
        { "choosing all types but the last", [&](TaveroStore& store, std::size_t count) {
              Json ids = allIDs(count);
              // Drops only the last id, which the one staff member still holds.
              ids.erase(ids.size() - 1);
              EXPECT_THAT(thrownMessage<TaveroFailure>([&] { store.handle("setEventEquipment", { { "equipmentIds", ids } }); }),
                  HasSubstr("is still issued to 1 staff"));
          } },
        // Entering check-in returns the staff snapshot itself.
        { "staff check-in snapshot", [&](TaveroStore& store, std::size_t) {
              // Entering staff mode is the timed work. Restoring the supervisor lets the next run
              // enter staff mode again.
              store.handle("enterStaffMode", Json::object());
              store.updateVerifiedIdentity(supervisorIdentity(), true);
          } },
    };
    // Each size in a store of its own, both open at once so that their runs can take turns.
    auto openWith = [&](std::size_t count) {
        Json root = dataFileJson();
        Json catalog = Json::array();
        Json person = personJson("P1", "Ann");
        // Each id becomes both a library entry and an issued item of the one staff member.
        for (const Json& id : allIDs(count)) {
            catalog.push_back({ { "id", id }, { "name", "Kit " + id.get<std::string>() }, { "icon", "box" } });
            person["equipment"][id.get<std::string>()] = true;
        }
        root["equipmentCatalog"] = catalog;
        root["events"].push_back(eventJson("E1", "Gala", Json::array({ person })));
        root["currentEventId"] = "E1";
        // A folder of its own for each size, outside the company folder used by open().
        std::filesystem::path directory = m_directory.path() / ("ids-" + std::to_string(count));
        std::filesystem::create_directories(directory);
        writeTestFile(directory / "Tavero-data.json", writePrettyJson(root));
        // Built directly rather than through open(), so that both stores can be open at once. Both
        // read the fixture's pinned clock.
        return std::make_unique<TaveroStore>(directory, supervisorIdentity(), [this] { return m_now; });
    };
    const std::size_t smallCount = 1'000;
    const std::size_t largeCount = 16'000;
    auto small = openWith(smallCount);
    auto large = openWith(largeCount);
    // With no equipmentIds saved, the event enables every library type, both the defaults and all
    // 16,000 added.
    ASSERT_EQ(large->data().events.at(0).enabledEquipmentIDs().size(), defaultEquipmentIDs.size() + largeCount);
    for (const Operation& operation : operations) {
        // Thread CPU time leaves out time spent waiting or lost to other processes.
        auto timed = [&](TaveroStore& store, std::size_t count) { return threadCPUTime([&] { operation.run(store, count); }, 1); };
        // The sizes take turns, a small run first and last, so that a shared core changing speed
        // meanwhile slows or speeds runs of both sizes rather than of one only.
        auto smallTime = timed(*small, smallCount);
        auto largeTime = std::chrono::nanoseconds::max();
        // Keeping each size's fastest run drops runs slowed by interference.
        for (int run = 0; run < 3; ++run) {
            largeTime = std::min(largeTime, timed(*large, largeCount));
            smallTime = std::min(smallTime, timed(*small, smallCount));
        }
        // Sixteen times the ids: linear work takes fifteen to twenty-three times the CPU time
        // (sorted maps, caches outgrown); a search of one list per entry of another over fifty
        // times, and over a hundred without the sanitizers. Under them the snapshot's JSON costs
        // so much that such a search only outgrows it past ten thousand ids or so.
        ASSERT_LT(growth(smallTime, largeTime), 36) << operation.name;
    }
}

TEST_F(StoreScale, OpeningTakesMemoryInProportionToTheFile)
{
    // GTEST_SKIP ends the test here, before any measurement.
    if (!TAVERO_HEAP_COUNTED)
        GTEST_SKIP() << "The heap is only counted without AddressSanitizer, which must see every allocation itself.";
    struct Case {
        const char* description;
        std::function<void(Json& root)> fill;
        std::function<std::string(const Json&)> write;
    };
    const Case cases[] = {
        // Each id once a member of a tree and once a record's map entry cost 13 times the file.
        // Written compact, the least text for the records it holds.
        { "one staff member holding 50,000 issued ids", [](Json& root) {
              Json person = personJson("P1", "Ann");
              // Compact writing keeps the file small, so the store's memory for 50,000 map entries
              // is compared against few bytes of text.
              for (int index = 0; index < 50'000; ++index)
                  person["equipment"]["kit-" + std::to_string(index)] = true;
              root["events"].push_back(eventJson("E1", "Gala", Json::array({ person })));
          },
            writeCompactJson },
        // As the store writes it.
        { "20,000 staff", [](Json& root) {
              Json people = Json::array();
              for (int index = 0; index < 20'000; ++index) {
                  Json person = personJson("P" + std::to_string(index), "Staff Member " + std::to_string(index));
                  person["equipment"] = { { "radio", false }, { "headset", false } };
                  person["role"] = "Steward";
                  people.push_back(person);
              }
              root["events"].push_back(eventJson("E1", "Gala", people));
          },
            writePrettyJson },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.description);
        // Clears the previous case's file and temporary leftovers.
        std::filesystem::remove_all(storeDirectory());
        Json root = dataFileJson();
        testCase.fill(root);
        root["currentEventId"] = "E1";
        std::filesystem::create_directories(storeDirectory());
        writeTestFile(storeDirectory() / "Tavero-data.json", testCase.write(root));
        root = Json();
        auto fileSize = std::filesystem::file_size(storeDirectory() / "Tavero-data.json");
        // Destroys the previous case's store here, outside the measured step, so that the count
        // before opening includes no store.
        m_store.reset();
        std::size_t growth = peakHeapGrowth([&] { open(); });
        // The limit is ten times the file size: a 1 MB file may take at most 10 MB above the
        // starting level at its peak.
        EXPECT_LT(growth, 10 * fileSize) << "opening took " << growth << " bytes at its peak for a file of " << fileSize;
    }
}
