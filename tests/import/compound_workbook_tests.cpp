/*
 * Runs the compound file reader against files from compound::build, each either sound or damaged
 * in exactly one field through Layout's offsets. Each parameterized case builds its file only when
 * it runs: a sound one must read back as the single Roster sheet, and a damaged one must give the
 * generic unreadable message and a named internal reason. The remaining tests call
 * CompoundWorkbook directly to check chain and sector reads, reading from the mini stream, the
 * fallback to a bare BIFF stream, and that BIFF-level messages are not replaced by the
 * container's.
 */
#include "import/compound_test_builder.h"
#include "import/compound_workbook.h"
#include "import/legacy_excel_error.h"
#include "import/legacy_excel_test_support.h"
#include "import/legacy_excel_reader.h"

#include <functional>
#include <gmock/gmock.h>

namespace tavero {
namespace {

using namespace test;
using compound::Layout;
using compound::Options;
using compound::Stream;
using ::testing::ElementsAre;

// Every refused container case expects this same user-facing text; refusedBy is what tells the
// cases apart.
const std::string unreadable = "This .xls workbook could not be read. It may be damaged or use an older unsupported format. Please save a fresh .xlsx or CSV copy in Excel or Numbers.";

// A BIFF8 workbook stream of one sheet, padded with zeros after its last record to size bytes
// (the reader never looks past the sheets it lists).
std::string workbookOfSize(std::size_t size)
{
    std::string stream = biff::workbookStream8({}, { { "Roster", { biff::label8(0, 0, "Name"), biff::label8(1, 0, "Ada Lovelace") } } });
    // A stream already longer than size is left as it is, so workbookOfSize(0) gives the bare
    // stream.
    if (stream.size() < size)
        stream.resize(size, '\0');
    return stream;
}

std::string refusal(const std::string& bytes)
{
    // Returns the user-facing text that test::legacyExcelRefusal reports for reading bytes as a
    // workbook.
    return test::legacyExcelRefusal([&] { LegacyExcelReader::read(bytes); });
}

struct ContainerCase {
    const char* name;
    // Called inside the test body, so each case builds its file only when it runs.
    std::function<Layout()> make;
    // The check that refuses the container; empty when it is sound.
    std::string refusedBy;
};

class CompoundContainerTest : public ::testing::TestWithParam<ContainerCase> { };

TEST_P(CompoundContainerTest, AcceptsSoundContainersAndRefusesDamagedOnes)
{
    Layout layout = GetParam().make();
    // Refused cases check both the user-facing message and the internal reason, then stop.
    if (!GetParam().refusedBy.empty()) {
        EXPECT_EQ(refusal(layout.bytes), unreadable);
        EXPECT_EQ(test::legacyExcelRefusalReason([&] { LegacyExcelReader::read(layout.bytes); }), GetParam().refusedBy);
        return;
    }
    std::vector<ImportedSheet> sheets;
    ASSERT_NO_THROW(sheets = LegacyExcelReader::read(layout.bytes));
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0].name, "Roster");
    EXPECT_THAT(sheets[0].rows, ElementsAre(ElementsAre("Name"), ElementsAre("Ada Lovelace")));
}

// Entry 1 is a 200-byte SummaryInformation stream, in the mini stream at mini sectors 0 to 3, and
// entry 2 is the workbook under name, so streamStarts[1] and streamSectors[1] describe the
// workbook.
Layout workbookFile(std::size_t streamSize, Options options = {}, const char* name = "Workbook")
{
    return compound::build({ { "SummaryInformation", std::string(200, 'i') }, { name, workbookOfSize(streamSize) } }, options);
}

// Directory entry of the workbook stream (the root is entry 0).
constexpr std::size_t workbookEntry = 2;

template<typename Change>
std::function<Layout()> changed(std::function<Layout()> make, Change change)
{
    // make and change are captured by value, so the returned function outlives its arguments and
    // applies the change to a freshly built file on each call.
    return [make, change] {
        Layout layout = make();
        change(layout);
        return layout;
    };
}

// 1000 bytes keep the workbook in the mini stream as 16 mini sectors (4 to 19); large's 6000 bytes
// put it in 12 regular 512-byte sectors.
std::function<Layout()> small(Options options = {}) { return [options] { return workbookFile(1000, options); }; }
std::function<Layout()> large(Options options = {}) { return [options] { return workbookFile(6000, options); }; }

Options difatOptions(std::uint32_t lastNext = compound::endOfChain)
{
    // Two FAT sectors, both listed in DIFAT sectors rather than the header.
    Options options;
    // With headerFatEntries 0 and 200 spare sectors, build needs 2 FAT sectors and lists both in
    // one DIFAT sector, whose next link is lastNext.
    options.headerFatEntries = 0;
    options.spareSectors = 200;
    options.lastDifatNext = lastNext;
    return options;
}

Options twoFatSectors()
{
    Options options;
    // 200 spare sectors bring a large file to 215 sectors besides the FAT, more than one 128-entry
    // FAT sector covers, so a second FAT sector appears in the header list at offset 80.
    options.spareSectors = 200;
    return options;
}

Options version4()
{
    Options options;
    // 4096-byte sectors; a small workbook still goes to the mini stream, as 1000 bytes is below
    // the 4096 cutoff.
    options.version = 4;
    return options;
}

// Damage is aimed by header offsets (44 FAT count, 48 first directory sector, 56 cutoff, 64 mini
// FAT count, 68 and 72 DIFAT start and count, 76 onward the FAT list) and directory entry offsets
// (64 name length, 66 type, 116 start, 120 size, 124 its high half). The last argument turns each
// case's name into its test name.
INSTANTIATE_TEST_SUITE_P(CompoundWorkbookTest, CompoundContainerTest,
    ::testing::Values(
        ContainerCase { "SmallStreamInMiniStream", small(), "" },
        ContainerCase { "LargeStreamInSectors", large(), "" },
        ContainerCase { "StreamOf4095InMiniStream", [] { return workbookFile(4095); }, "" },
        ContainerCase { "StreamOf4096InSectors", [] { return workbookFile(4096); }, "" },
        ContainerCase { "Version4SmallStream", small(version4()), "" },
        ContainerCase { "Version4LargeStream", [] { return workbookFile(70000, version4()); }, "" },
        ContainerCase { "NameInCapitals", [] { return workbookFile(1000, {}, "WORKBOOK"); }, "" },
        ContainerCase { "BookStream", [] { return workbookFile(5000, {}, "Book"); }, "" },
        ContainerCase { "FreeHeaderEntryBetweenFatSectors", changed(large(twoFatSectors()), [](Layout& layout) {
            // Slot 1 of the header FAT list (offset 80) becomes free and the second FAT sector
            // moves to slot 2, so the reader has to skip a free slot and keep looking.
            layout.setDword(76 + 4, compound::freeSector);
            layout.setDword(76 + 8, layout.fatSectors[1]);
        }), "" },
        ContainerCase { "DifatEndsWithEndOfChain", large(difatOptions()), "" },
        ContainerCase { "DifatEndsWithFreeSector", large(difatOptions(compound::freeSector)), "" },
        ContainerCase { "NoDifatWithAnyFirstDifatField", changed(large(), [](Layout& layout) { layout.setDword(68, 12345); }), "" },
        ContainerCase { "Version3IgnoresHighHalfOfSize", changed(small(), [](Layout& layout) {
            // A version 3 reader must ignore the 7 in the high half; the low half alone is still
            // 1000.
            layout.setDword(layout.directoryEntryOffset(workbookEntry) + 124, 7);
        }), "" },
        ContainerCase { "StorageEntriesSkipped", changed(small(), [](Layout& layout) {
            // Entry 1 becomes type 1 with a name length of 99, which other cases show is refused
            // as a name length; acceptance here shows entries of that type are skipped before the
            // name is checked.
            std::size_t entry = layout.directoryEntryOffset(1);
            layout.bytes[entry + 66] = 1;
            layout.setWord(entry + 64, 99);
        }), "" },

        ContainerCase { "FileOf512Bytes", [] { Layout layout = workbookFile(100); layout.bytes.resize(512); return layout; }, "file shorter than three sectors" },
        ContainerCase { "FileOf1024Bytes", [] { Layout layout = workbookFile(100); layout.bytes.resize(1024); return layout; }, "file shorter than three sectors" },
        ContainerCase { "Truncated", changed(large(), [](Layout& layout) { layout.bytes.pop_back(); }), "file not a whole number of sectors" },
        ContainerCase { "ByteOrderMark", changed(small(), [](Layout& layout) { layout.setWord(28, 0xFEFF); }), "byte-order mark" },
        ContainerCase { "Version3WithShift12", changed(small(), [](Layout& layout) { layout.setWord(30, 12); }), "version and sector size" },
        ContainerCase { "Version4WithShift9", changed(small(version4()), [](Layout& layout) { layout.setWord(30, 9); }), "version and sector size" },
        ContainerCase { "Version5", changed(small(), [](Layout& layout) { layout.setWord(26, 5); }), "version and sector size" },
        ContainerCase { "MiniSectorShift", changed(small(), [](Layout& layout) { layout.setWord(32, 7); }), "mini sector size" },
        ContainerCase { "MiniStreamCutoff", changed(small(), [](Layout& layout) { layout.setDword(56, 2048); }), "mini stream cutoff" },
        ContainerCase { "NoFatSectors", changed(small(), [](Layout& layout) { layout.setDword(44, 0); }), "FAT sector count" },
        ContainerCase { "FatCountAtSectorTotal", changed(small(), [](Layout& layout) { layout.setDword(44, static_cast<std::uint32_t>(layout.bytes.size() / 512)); }), "FAT sector count" },
        ContainerCase { "DifatCountAtSectorTotal", changed(small(), [](Layout& layout) { layout.setDword(72, static_cast<std::uint32_t>(layout.bytes.size() / 512)); }), "DIFAT sector count" },
        ContainerCase { "FatCountAboveList", changed(small(), [](Layout& layout) { layout.setDword(44, 2); }), "FAT sectors other than counted" },
        ContainerCase { "FatSectorTwice", changed(large(twoFatSectors()), [](Layout& layout) { layout.setDword(80, layout.fatSectors[0]); }), "FAT sector listed twice" },
        ContainerCase { "FatSectorOutsideFile", changed(small(), [](Layout& layout) { layout.setDword(76, 100000); }), "sector beyond the file" },
        ContainerCase { "FatSectorNotMarked", changed(small(), [](Layout& layout) { layout.setFat(layout.fatSectors[0], compound::endOfChain); }), "FAT sector not marked" },
        ContainerCase { "DifatSectorNotMarked", changed(large(difatOptions()), [](Layout& layout) { layout.setFat(layout.difatSectors[0], compound::endOfChain); }), "DIFAT sector not marked" },
        ContainerCase { "DifatEndsOnSectorNumber", large(difatOptions(3)), "DIFAT does not end" },
        ContainerCase { "DifatLoop", changed(large(difatOptions()), [](Layout& layout) {
            // One more DIFAT sector is counted, and the last one points back at itself.
            layout.setDword(72, 2);
            // Offset 508 is the last slot of a 512-byte DIFAT sector, its next link; the only
            // DIFAT sector now links to itself while the count claims two.
            layout.setDword(layout.sectorOffset(layout.difatSectors[0]) + 508, layout.difatSectors[0]);
        }), "DIFAT loop" },
        ContainerCase { "DifatOutsideFile", changed(large(difatOptions()), [](Layout& layout) { layout.setDword(68, 100000); }), "sector beyond the file" },
        ContainerCase { "ChainLoop", changed(large(), [](Layout& layout) {
            // The sixth of the workbook's 12 sectors links back to its third, so the chain never
            // reaches endOfChain.
            const auto& sectors = layout.streamSectors[1];
            layout.setFat(sectors[5], sectors[2]);
        }), "chain loop" },
        ContainerCase { "ChainLongerThanStream", changed([] { return workbookFile(4608); }, [](Layout& layout) {
            // 4608 bytes fill exactly 9 sectors, while a size of 4096 needs only 8, so the chain
            // is one sector too long.
            layout.setDword(layout.directoryEntryOffset(workbookEntry) + 120, 4096);
        }), "chain longer than its stream" },
        ContainerCase { "ChainShorterThanStream", changed([] { return workbookFile(4096); }, [](Layout& layout) {
            // 4096 bytes fill 8 sectors, while a size of 4097 needs 9.
            layout.setDword(layout.directoryEntryOffset(workbookEntry) + 120, 4097);
        }), "chain shorter than its stream" },
        ContainerCase { "ChainLeavesFile", changed(large(), [](Layout& layout) { layout.setFat(layout.streamSectors[1][0], 90000); }), "chain leaves the file" },
        ContainerCase { "StreamStartsAtEndMarker", changed(large(), [](Layout& layout) {
            // A start of endOfChain leaves the nonempty workbook with no first sector.
            layout.setDword(layout.directoryEntryOffset(workbookEntry) + 116, compound::endOfChain);
        }), "chain starts outside the file" },
        ContainerCase { "DirectoryStartsAtEndMarker", changed(small(), [](Layout& layout) { layout.setDword(48, compound::endOfChain); }), "chain starts outside the file" },
        ContainerCase { "DirectoryLoop", changed(small(), [](Layout& layout) { layout.setFat(layout.directorySectors[0], layout.directorySectors[0]); }), "chain loop" },
        ContainerCase { "WorkbookAndBook", [] {
            // Workbook and Book count as two workbook streams, as do Workbook and workbook below,
            // which differ only in case and sit in regular sectors.
            return compound::build({ { "Workbook", workbookOfSize(1000) }, { "Book", workbookOfSize(1000) } });
        }, "second workbook stream" },
        ContainerCase { "TwoWorkbookStreams", [] {
            return compound::build({ { "Workbook", workbookOfSize(5000) }, { "workbook", workbookOfSize(5000) } });
        }, "second workbook stream" },
        ContainerCase { "NoWorkbookStream", [] { return compound::build({ { "Sheet", workbookOfSize(1000) } }); }, "no workbook stream" },
        ContainerCase { "EmptyWorkbookStream", changed(small(), [](Layout& layout) {
            // The workbook keeps its entry and its sectors, but the entry now claims no bytes.
            layout.setDword(layout.directoryEntryOffset(workbookEntry) + 120, 0);
        }), "empty workbook stream" },
        ContainerCase { "OtherStreamLargerThanFile", changed(small(), [](Layout& layout) {
            // SummaryInformation, not the workbook, claims 0x7FFFFFFF bytes, so the size check
            // covers every entry.
            layout.setDword(layout.directoryEntryOffset(1) + 120, 0x7FFFFFFF);
        }), "entry larger than the file" },
        ContainerCase { "Version4HighHalfOfSizeCounts", changed(small(version4()), [](Layout& layout) {
            // In version 4 the high half counts, so 1 there makes the size at least 2^32 bytes.
            layout.setDword(layout.directoryEntryOffset(workbookEntry) + 124, 1);
        }), "entry larger than the file" },
        ContainerCase { "OddNameLength", changed(small(), [](Layout& layout) { layout.setWord(layout.directoryEntryOffset(1) + 64, 9); }), "entry name length" },
        ContainerCase { "NameLengthAbove64", changed(small(), [](Layout& layout) { layout.setWord(layout.directoryEntryOffset(1) + 64, 66); }), "entry name length" },
        ContainerCase { "NameLengthZero", changed(small(), [](Layout& layout) { layout.setWord(layout.directoryEntryOffset(1) + 64, 0); }), "entry name length" },
        ContainerCase { "NameWithUnpairedSurrogate", changed(small(), [](Layout& layout) { layout.setWord(layout.directoryEntryOffset(1), 0xD800); }), "entry name does not decode" },
        ContainerCase { "SecondRoot", changed(small(), [](Layout& layout) { layout.bytes[layout.directoryEntryOffset(1) + 66] = 5; }), "second root entry" },
        ContainerCase { "SmallStreamWithoutRoot", [] {
            // Without a root the workbook is entry 0 and its 1000 bytes lie in a mini stream that
            // no entry describes.
            Options options;
            options.withRoot = false;
            return compound::build({ { "Workbook", workbookOfSize(1000) } }, options);
        }, "small stream without a root entry" },
        ContainerCase { "MiniFatCountZero", changed(small(), [](Layout& layout) { layout.setDword(64, 0); }), "mini FAT sector count" },
        ContainerCase { "MiniFatCountAboveSectors", changed(small(), [](Layout& layout) { layout.setDword(64, 100000); }), "mini FAT sector count" },
        ContainerCase { "MiniChainLoop", changed(small(), [](Layout& layout) {
            // The workbook's mini chain starts at mini sector 4, after SummaryInformation's four;
            // the mini FAT slot of its fourth mini sector (start + 3) links back to start.
            std::uint32_t start = layout.streamStarts[1];
            layout.setDword(layout.sectorOffset(layout.miniFatSectors[0]) + (start + 3) * 4, start);
        }), "mini chain loop" },
        ContainerCase { "MiniChainTooLong", changed(small(), [](Layout& layout) {
            // 900 bytes need 15 mini sectors, but the chain has 16.
            layout.setDword(layout.directoryEntryOffset(workbookEntry) + 120, 900);
        }), "mini chain longer than its stream" },
        ContainerCase { "MiniChainTooShort", changed(small(), [](Layout& layout) {
            // 1100 bytes need 18 mini sectors, but the chain has 16.
            layout.setDword(layout.directoryEntryOffset(workbookEntry) + 120, 1100);
        }), "mini chain shorter than its stream" },
        ContainerCase { "MiniSectorPastMiniStream", changed(small(), [](Layout& layout) {
            // The root's stream is cut to the first mini sectors only.
            layout.setDword(layout.directoryEntryOffset(0) + 120, 512);
        }), "chain longer than its stream" },
        ContainerCase { "MiniStartPastMiniFat", changed(small(), [](Layout& layout) {
            // Mini sector 5000 lies past the 128 slots of the only mini FAT sector and past the 20
            // mini sectors in use.
            layout.setDword(layout.directoryEntryOffset(workbookEntry) + 116, 5000);
        }), "mini sector outside the mini stream" }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CompoundWorkbookTest, ChainReturnsExactlyTheStreamBytes)
{
    // Bytes of index * 7 differ from their neighbours, so a misplaced or repeated sector would
    // change the result.
    std::string data(5000, '\0');
    for (std::size_t index = 0; index < data.size(); ++index)
        data[index] = static_cast<char>(index * 7);
    Layout layout = compound::build({ { "Workbook", data } });
    CompoundWorkbook container = CompoundWorkbook::open(layout.bytes);
    EXPECT_EQ(container.sectorSize(), 512u);
    // sectorCount leaves out the header sector.
    EXPECT_EQ(container.sectorCount(), layout.bytes.size() / 512 - 1);
    EXPECT_EQ(container.chain(layout.streamStarts[0], data.size()), data);
    EXPECT_EQ(LegacyExcelReader::workbookStream(container), data);
    // A length of 0 reads nothing, even from a valid start.
    EXPECT_EQ(container.chain(layout.streamStarts[0], 0), "");
    // A length larger than the whole file is refused rather than read short.
    EXPECT_THROW(container.chain(layout.streamStarts[0], layout.bytes.size() + 1), LegacyExcelError);
    EXPECT_EQ(container.sector(layout.streamStarts[0]), data.substr(0, 512));
    // sectorCount itself is the first sector number out of range.
    EXPECT_THROW(container.sector(static_cast<std::uint32_t>(container.sectorCount())), LegacyExcelError);
}

TEST(CompoundWorkbookTest, SmallStreamComesFromTheMiniStream)
{
    std::string data = "first mini sector" + std::string(100, 'x') + "end";
    // Other takes mini sectors 0 to 4 (300 bytes), so Book's 120 bytes start at mini sector 5 and
    // span 2 mini sectors, the second only partly used.
    Layout layout = compound::build({ { "Other", std::string(300, 'o') }, { "Book", data } });
    EXPECT_EQ(LegacyExcelReader::workbookStream(CompoundWorkbook::open(layout.bytes)), data);
}

TEST(CompoundWorkbookTest, BareStreamWithoutSignatureIsReadAsBIFF)
{
    // Bytes without the compound file signature are read as a BIFF stream, and text that is
    // neither is refused with the generic message.
    auto sheets = LegacyExcelReader::read(workbookOfSize(0));
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0].rows.at(1).at(0), "Ada Lovelace");
    EXPECT_EQ(refusal("plain text, not a workbook"), unreadable);
}

TEST(CompoundWorkbookTest, BIFFMessagesPassThroughTheContainer)
{
    // The record from biff::filePass marks the workbook as encrypted; wrapped in a compound file,
    // it must still give the password message rather than the container's.
    std::string encrypted = biff::workbookStream8({ biff::filePass() }, { { "S", {} } });
    EXPECT_EQ(refusal(compound::build({ { "Workbook", encrypted } }).bytes),
        "This .xls file is password protected. Save an unencrypted .xlsx or CSV copy before importing it.");
}

}
}
