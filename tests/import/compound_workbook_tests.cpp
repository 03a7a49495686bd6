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

const std::string unreadable = LegacyExcelError::unreadable().message();

// A BIFF8 workbook stream of one sheet, padded with zeros after its last record to size bytes
// (the reader never looks past the sheets it lists).
std::string workbookOfSize(std::size_t size)
{
    std::string stream = biff::workbookStream8({}, { { "Roster", { biff::label8(0, 0, "Name"), biff::label8(1, 0, "Ada Lovelace") } } });
    if (stream.size() < size)
        stream.resize(size, '\0');
    return stream;
}

std::string refusal(const std::string& bytes)
{
    return test::legacyExcelRefusal([&] { LegacyExcelReader::read(bytes); });
}

struct ContainerCase {
    const char* name;
    std::function<Layout()> make;
    bool accepted;
};

class CompoundContainerTest : public ::testing::TestWithParam<ContainerCase> { };

TEST_P(CompoundContainerTest, AcceptsSoundContainersAndRefusesDamagedOnes)
{
    Layout layout = GetParam().make();
    if (!GetParam().accepted) {
        EXPECT_EQ(refusal(layout.bytes), unreadable);
        return;
    }
    std::vector<ImportedSheet> sheets;
    ASSERT_NO_THROW(sheets = LegacyExcelReader::read(layout.bytes));
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0].name, "Roster");
    EXPECT_THAT(sheets[0].rows, ElementsAre(ElementsAre("Name"), ElementsAre("Ada Lovelace")));
}

Layout workbookFile(std::size_t streamSize, Options options = {}, const char* name = "Workbook")
{
    return compound::build({ { "SummaryInformation", std::string(200, 'i') }, { name, workbookOfSize(streamSize) } }, options);
}

// Directory entry of the workbook stream (the root is entry 0).
constexpr std::size_t workbookEntry = 2;

template<typename Change>
std::function<Layout()> changed(std::function<Layout()> make, Change change)
{
    return [make, change] {
        Layout layout = make();
        change(layout);
        return layout;
    };
}

std::function<Layout()> small(Options options = {}) { return [options] { return workbookFile(1000, options); }; }
std::function<Layout()> large(Options options = {}) { return [options] { return workbookFile(6000, options); }; }

Options difatOptions(std::uint32_t lastNext = compound::endOfChain)
{
    // Two FAT sectors, both listed in DIFAT sectors rather than the header.
    Options options;
    options.headerFatEntries = 0;
    options.spareSectors = 200;
    options.lastDifatNext = lastNext;
    return options;
}

Options twoFatSectors()
{
    Options options;
    options.spareSectors = 200;
    return options;
}

Options version4()
{
    Options options;
    options.version = 4;
    return options;
}

INSTANTIATE_TEST_SUITE_P(CompoundWorkbookTest, CompoundContainerTest,
    ::testing::Values(
        ContainerCase { "SmallStreamInMiniStream", small(), true },
        ContainerCase { "LargeStreamInSectors", large(), true },
        ContainerCase { "StreamOf4095InMiniStream", [] { return workbookFile(4095); }, true },
        ContainerCase { "StreamOf4096InSectors", [] { return workbookFile(4096); }, true },
        ContainerCase { "Version4SmallStream", small(version4()), true },
        ContainerCase { "Version4LargeStream", [] { return workbookFile(70000, version4()); }, true },
        ContainerCase { "NameInCapitals", [] { return workbookFile(1000, {}, "WORKBOOK"); }, true },
        ContainerCase { "BookStream", [] { return workbookFile(5000, {}, "Book"); }, true },
        ContainerCase { "FreeHeaderEntryBetweenFatSectors", changed(large(twoFatSectors()), [](Layout& layout) {
            layout.setDword(76 + 4, compound::freeSector);
            layout.setDword(76 + 8, layout.fatSectors[1]);
        }), true },
        ContainerCase { "DifatEndsWithEndOfChain", large(difatOptions()), true },
        ContainerCase { "DifatEndsWithFreeSector", large(difatOptions(compound::freeSector)), true },
        ContainerCase { "NoDifatWithAnyFirstDifatField", changed(large(), [](Layout& layout) { layout.setDword(68, 12345); }), true },
        ContainerCase { "Version3IgnoresHighHalfOfSize", changed(small(), [](Layout& layout) {
            layout.setDword(layout.directoryEntryOffset(workbookEntry) + 124, 7);
        }), true },
        ContainerCase { "StorageEntriesSkipped", changed(small(), [](Layout& layout) {
            std::size_t entry = layout.directoryEntryOffset(1);
            layout.bytes[entry + 66] = 1;
            layout.setWord(entry + 64, 99);
        }), true },

        ContainerCase { "FileOf512Bytes", [] { Layout layout = workbookFile(100); layout.bytes.resize(512); return layout; }, false },
        ContainerCase { "FileOf1024Bytes", [] { Layout layout = workbookFile(100); layout.bytes.resize(1024); return layout; }, false },
        ContainerCase { "Truncated", changed(large(), [](Layout& layout) { layout.bytes.pop_back(); }), false },
        ContainerCase { "ByteOrderMark", changed(small(), [](Layout& layout) { layout.setWord(28, 0xFEFF); }), false },
        ContainerCase { "Version3WithShift12", changed(small(), [](Layout& layout) { layout.setWord(30, 12); }), false },
        ContainerCase { "Version4WithShift9", changed(small(version4()), [](Layout& layout) { layout.setWord(30, 9); }), false },
        ContainerCase { "Version5", changed(small(), [](Layout& layout) { layout.setWord(26, 5); }), false },
        ContainerCase { "MiniSectorShift", changed(small(), [](Layout& layout) { layout.setWord(32, 7); }), false },
        ContainerCase { "MiniStreamCutoff", changed(small(), [](Layout& layout) { layout.setDword(56, 2048); }), false },
        ContainerCase { "NoFatSectors", changed(small(), [](Layout& layout) { layout.setDword(44, 0); }), false },
        ContainerCase { "FatCountAtSectorTotal", changed(small(), [](Layout& layout) { layout.setDword(44, static_cast<std::uint32_t>(layout.bytes.size() / 512)); }), false },
        ContainerCase { "DifatCountAtSectorTotal", changed(small(), [](Layout& layout) { layout.setDword(72, static_cast<std::uint32_t>(layout.bytes.size() / 512)); }), false },
        ContainerCase { "FatCountAboveList", changed(small(), [](Layout& layout) { layout.setDword(44, 2); }), false },
        ContainerCase { "FatSectorTwice", changed(large(twoFatSectors()), [](Layout& layout) { layout.setDword(80, layout.fatSectors[0]); }), false },
        ContainerCase { "FatSectorOutsideFile", changed(small(), [](Layout& layout) { layout.setDword(76, 100000); }), false },
        ContainerCase { "FatSectorNotMarked", changed(small(), [](Layout& layout) { layout.setFat(layout.fatSectors[0], compound::endOfChain); }), false },
        ContainerCase { "DifatSectorNotMarked", changed(large(difatOptions()), [](Layout& layout) { layout.setFat(layout.difatSectors[0], compound::endOfChain); }), false },
        ContainerCase { "DifatEndsOnSectorNumber", large(difatOptions(3)), false },
        ContainerCase { "DifatLoop", changed(large(difatOptions()), [](Layout& layout) {
            // One more DIFAT sector is counted, and the last one points back at itself.
            layout.setDword(72, 2);
            layout.setDword(layout.sectorOffset(layout.difatSectors[0]) + 508, layout.difatSectors[0]);
        }), false },
        ContainerCase { "DifatOutsideFile", changed(large(difatOptions()), [](Layout& layout) { layout.setDword(68, 100000); }), false },
        ContainerCase { "ChainLoop", changed(large(), [](Layout& layout) {
            const auto& sectors = layout.streamSectors[1];
            layout.setFat(sectors[5], sectors[2]);
        }), false },
        ContainerCase { "ChainLongerThanStream", changed([] { return workbookFile(4608); }, [](Layout& layout) {
            layout.setDword(layout.directoryEntryOffset(workbookEntry) + 120, 4096);
        }), false },
        ContainerCase { "ChainShorterThanStream", changed([] { return workbookFile(4096); }, [](Layout& layout) {
            layout.setDword(layout.directoryEntryOffset(workbookEntry) + 120, 4097);
        }), false },
        ContainerCase { "ChainLeavesFile", changed(large(), [](Layout& layout) { layout.setFat(layout.streamSectors[1][0], 90000); }), false },
        ContainerCase { "StreamStartsAtEndMarker", changed(large(), [](Layout& layout) {
            layout.setDword(layout.directoryEntryOffset(workbookEntry) + 116, compound::endOfChain);
        }), false },
        ContainerCase { "DirectoryStartsAtEndMarker", changed(small(), [](Layout& layout) { layout.setDword(48, compound::endOfChain); }), false },
        ContainerCase { "DirectoryLoop", changed(small(), [](Layout& layout) { layout.setFat(layout.directorySectors[0], layout.directorySectors[0]); }), false },
        ContainerCase { "WorkbookAndBook", [] {
            return compound::build({ { "Workbook", workbookOfSize(1000) }, { "Book", workbookOfSize(1000) } });
        }, false },
        ContainerCase { "TwoWorkbookStreams", [] {
            return compound::build({ { "Workbook", workbookOfSize(5000) }, { "workbook", workbookOfSize(5000) } });
        }, false },
        ContainerCase { "NoWorkbookStream", [] { return compound::build({ { "Sheet", workbookOfSize(1000) } }); }, false },
        ContainerCase { "EmptyWorkbookStream", changed(small(), [](Layout& layout) {
            layout.setDword(layout.directoryEntryOffset(workbookEntry) + 120, 0);
        }), false },
        ContainerCase { "OtherStreamLargerThanFile", changed(small(), [](Layout& layout) {
            layout.setDword(layout.directoryEntryOffset(1) + 120, 0x7FFFFFFF);
        }), false },
        ContainerCase { "Version4HighHalfOfSizeCounts", changed(small(version4()), [](Layout& layout) {
            layout.setDword(layout.directoryEntryOffset(workbookEntry) + 124, 1);
        }), false },
        ContainerCase { "OddNameLength", changed(small(), [](Layout& layout) { layout.setWord(layout.directoryEntryOffset(1) + 64, 9); }), false },
        ContainerCase { "NameLengthAbove64", changed(small(), [](Layout& layout) { layout.setWord(layout.directoryEntryOffset(1) + 64, 66); }), false },
        ContainerCase { "NameLengthZero", changed(small(), [](Layout& layout) { layout.setWord(layout.directoryEntryOffset(1) + 64, 0); }), false },
        ContainerCase { "NameWithUnpairedSurrogate", changed(small(), [](Layout& layout) { layout.setWord(layout.directoryEntryOffset(1), 0xD800); }), false },
        ContainerCase { "SecondRoot", changed(small(), [](Layout& layout) { layout.bytes[layout.directoryEntryOffset(1) + 66] = 5; }), false },
        ContainerCase { "SmallStreamWithoutRoot", [] {
            Options options;
            options.withRoot = false;
            return compound::build({ { "Workbook", workbookOfSize(1000) } }, options);
        }, false },
        ContainerCase { "MiniFatCountZero", changed(small(), [](Layout& layout) { layout.setDword(64, 0); }), false },
        ContainerCase { "MiniFatCountAboveSectors", changed(small(), [](Layout& layout) { layout.setDword(64, 100000); }), false },
        ContainerCase { "MiniChainLoop", changed(small(), [](Layout& layout) {
            std::uint32_t start = layout.streamStarts[1];
            layout.setDword(layout.sectorOffset(layout.miniFatSectors[0]) + (start + 3) * 4, start);
        }), false },
        ContainerCase { "MiniChainTooLong", changed(small(), [](Layout& layout) {
            layout.setDword(layout.directoryEntryOffset(workbookEntry) + 120, 900);
        }), false },
        ContainerCase { "MiniChainTooShort", changed(small(), [](Layout& layout) {
            layout.setDword(layout.directoryEntryOffset(workbookEntry) + 120, 1100);
        }), false },
        ContainerCase { "MiniSectorPastMiniStream", changed(small(), [](Layout& layout) {
            // The root's stream is cut to the first mini sectors only.
            layout.setDword(layout.directoryEntryOffset(0) + 120, 512);
        }), false },
        ContainerCase { "MiniStartPastMiniFat", changed(small(), [](Layout& layout) {
            layout.setDword(layout.directoryEntryOffset(workbookEntry) + 116, 5000);
        }), false }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CompoundWorkbookTest, ChainReturnsExactlyTheStreamBytes)
{
    std::string data(5000, '\0');
    for (std::size_t index = 0; index < data.size(); ++index)
        data[index] = static_cast<char>(index * 7);
    Layout layout = compound::build({ { "Workbook", data } });
    CompoundWorkbook container = CompoundWorkbook::open(layout.bytes);
    EXPECT_EQ(container.sectorSize(), 512u);
    EXPECT_EQ(container.sectorCount(), layout.bytes.size() / 512 - 1);
    EXPECT_EQ(container.chain(layout.streamStarts[0], data.size()), data);
    EXPECT_EQ(container.workbook(), data);
    EXPECT_EQ(container.chain(layout.streamStarts[0], 0), "");
    EXPECT_THROW(container.chain(layout.streamStarts[0], layout.bytes.size() + 1), LegacyExcelError);
    EXPECT_EQ(container.sector(layout.streamStarts[0]), data.substr(0, 512));
    EXPECT_THROW(container.sector(static_cast<std::uint32_t>(container.sectorCount())), LegacyExcelError);
}

TEST(CompoundWorkbookTest, SmallStreamComesFromTheMiniStream)
{
    std::string data = "first mini sector" + std::string(100, 'x') + "end";
    Layout layout = compound::build({ { "Other", std::string(300, 'o') }, { "Book", data } });
    EXPECT_EQ(CompoundWorkbook::open(layout.bytes).workbook(), data);
}

TEST(CompoundWorkbookTest, BareStreamWithoutSignatureIsReadAsBIFF)
{
    auto sheets = LegacyExcelReader::read(workbookOfSize(0));
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0].rows.at(1).at(0), "Ada Lovelace");
    EXPECT_EQ(refusal("plain text, not a workbook"), unreadable);
}

TEST(CompoundWorkbookTest, BIFFMessagesPassThroughTheContainer)
{
    std::string encrypted = biff::workbookStream8({ biff::filePass() }, { { "S", {} } });
    EXPECT_EQ(refusal(compound::build({ { "Workbook", encrypted } }).bytes),
        "This .xls file is password protected. Save an unencrypted .xlsx or CSV copy before importing it.");
}

}
}
