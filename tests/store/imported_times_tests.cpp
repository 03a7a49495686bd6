/*
 * Checks how cells from an imported sheet become times: parseImportedDate reads clock times on a
 * base date, spreadsheet serial numbers in two date systems, and full timestamps or day-first
 * dates. numberValue reads a number only when it covers the whole text. plannedTime reduces a cell
 * to a local HH:mm or a refusal sentence. PlannedTimeCache adds row and field names to refusals,
 * converts each text once, and counts clock reads through a store built with a counting clock.
 * Each table-driven case runs through a shared helper against the fixture's fixed base date.
 */
#include "store/imported_times.h"
#include "store_fixture.h"

using namespace tavero;
using namespace tavero::test;

namespace {

// One row of a table. Aggregate initialisation lets rows give only text, expected, and timeOnly,
// so date1904 stays false unless a fourth value is written.
struct ImportedCase {
    std::string text;
    std::optional<std::string> expected; // store timestamp, absent for no result
    bool timeOnly = false;
    bool date1904 = false;
};

// Keeps going after a failed case, because an ASSERT inside this helper returns from the helper
// only, not from the test's loop.
void expectImported(const TaveroStore& store, TimePoint baseDate, const ImportedCase& testCase)
{
    auto result = store.importedTimes().parseImportedDate(testCase.text, baseDate, testCase.date1904);
    if (!testCase.expected) {
        // The streamed message is evaluated only when the expectation fails, which is when result
        // holds a value, so reading result->date here never touches an empty result.
        EXPECT_FALSE(result) << testCase.text << " read as " << formatTimestamp(result->date);
        return;
    }
    // Stops this case before the dereference below when parsing failed.
    ASSERT_TRUE(result) << testCase.text;
    EXPECT_EQ(formatTimestamp(result->date), *testCase.expected) << testCase.text;
    // Clock-only texts and serials below 1 report timeOnly. A serial with a whole-day part does
    // not.
    EXPECT_EQ(result->timeOnly, testCase.timeOnly) << testCase.text;
}

class ImportedTimesTest : public StoreTest {
protected:
    void SetUp() override { open(); }
    TimePoint baseDate() const { return m_now; } // 2024-05-01T09:30:00Z
};

TEST_F(ImportedTimesTest, ReadsClockTimesOnTheBaseDate)
{
    // Twelve-hour suffixes match in any letter case. 12 AM maps to hour 0 and 12 PM to hour 12.
    // The hour must fit the suffix, so 13 PM and 0 am are refused. Minutes and seconds need two
    // digits and stay below 60, hours allow at most two digits, and only ASCII digits count.
    const ImportedCase cases[] = {
        { "9:05 pm", "2024-05-01T21:05:00Z", true },
        { "12:30 AM", "2024-05-01T00:30:00Z", true },
        { "12:00pm", "2024-05-01T12:00:00Z", true },
        { "1:00Am", "2024-05-01T01:00:00Z", true },
        { "07:30:59", "2024-05-01T07:30:59Z", true },
        { "0:00", "2024-05-01T00:00:00Z", true },
        { "23:59", "2024-05-01T23:59:00Z", true },
        { "13:00 PM", std::nullopt },
        { "0:15 am", std::nullopt },
        { "24:00", std::nullopt }, // only planned times take 24:00 as midnight
        { "7:60", std::nullopt },
        { "07:30:60", std::nullopt },
        { "7:5", std::nullopt },
        { "123:00", std::nullopt },
        { "9:30 p", std::nullopt },
        { "\u0669:\u0660\u0665", std::nullopt }, // digits of another script
    };
    for (const auto& testCase : cases)
        expectImported(store(), baseDate(), testCase);
}

TEST_F(ImportedTimesTest, ReadsSerialNumbersInBothDateSystems)
{
    // Fractions are parts of a day: .75 × 24 = 18:00. The 1904 system is 1462 days behind, so
    // 45413 − 1462 = 43951 gives the same day. Serial 1 is 1899-12-31 in one system and 1904-01-02
    // in the other. 0.9999999 × 86400 ≈ 86399.99 seconds. Bare whole numbers such as 2, 930, 1730
    // and 9999 are refused, while 1, 10000 and 1730.5 are read as days.
    const ImportedCase cases[] = {
        { "45413.75", "2024-05-01T18:00:00Z", false },
        { "43951.75", "2024-05-01T18:00:00Z", false, true },
        { "45413", "2024-05-01T00:00:00Z", false },
        { "0.5", "2024-05-01T12:00:00Z", true },
        { "0", "2024-05-01T00:00:00Z", true },
        { "-0", "2024-05-01T00:00:00Z", true },
        { "0.9999999", "2024-05-01T23:59:59Z", true }, // seconds capped below the next day
        { "0x1p-1", "2024-05-01T12:00:00Z", true }, // the C reader's hexadecimal form
        { "1", "1899-12-31T00:00:00Z", false },
        { "1", "1904-01-02T00:00:00Z", false, true },
        { "10000", "1927-05-18T00:00:00Z", false },
        // Serial days up to 2,958,465 are accepted, but an instant must also fit the clock's range.
        { "109574.5", "2199-12-31T12:00:00Z", false },
        { "2958465.5", std::nullopt },
        { "2958466", std::nullopt },
        { "-1", std::nullopt },
        { "-0.5", std::nullopt },
        { "inf", std::nullopt },
        { "nan", std::nullopt },
        { "1e400", std::nullopt },
        // A time typed without its colon is not taken for a day around 1900.
        { "2", std::nullopt },
        { "930", std::nullopt },
        { "1730", std::nullopt },
        { "9999", std::nullopt },
        { "1730.5", "1904-09-25T12:00:00Z", false },
    };
    for (const auto& testCase : cases)
        expectImported(store(), baseDate(), testCase);
}

TEST_F(ImportedTimesTest, ReadsTimestampsAndDayFirstDatesAsWholeTexts)
{
    // Fractional seconds are dropped rather than rounded: .750 and .5 both land on :00. Slashed
    // and dashed dates are day first, so 1/5/2024 is 1 May. Only English month abbreviations are
    // matched. The whole text must be consumed, a date needs a time, and offsets need two-digit
    // hours.
    const ImportedCase cases[] = {
        { "2024-05-01T09:30:00Z", "2024-05-01T09:30:00Z" },
        { "2024-05-01T11:30:00+02:00", "2024-05-01T09:30:00Z" },
        { "2024-05-01T09:30:00.750Z", "2024-05-01T09:30:00Z" },
        { "2024-05-01T05:30:00.5-04:00", "2024-05-01T09:30:00Z" },
        { "1/5/2024 9:30:15", "2024-05-01T09:30:15Z" },
        { "1/5/2024 9:30", "2024-05-01T09:30:00Z" },
        { "01/05/2024 09:30", "2024-05-01T09:30:00Z" },
        { "1-5-2024 9:30:15", "2024-05-01T09:30:15Z" },
        { "1-5-2024 9:30", "2024-05-01T09:30:00Z" },
        { "2024-05-01 09:30:15", "2024-05-01T09:30:15Z" },
        { "2024-05-01 09:30", "2024-05-01T09:30:00Z" },
        { "2024-05-01T09:30:15", "2024-05-01T09:30:15Z" },
        { "2024-05-01T09:30", "2024-05-01T09:30:00Z" },
        { "1 May 2024 9:30:15", "2024-05-01T09:30:15Z" },
        { "1 May 2024 9:30", "2024-05-01T09:30:00Z" },
        { "12 Jan 2025 18:00", "2025-01-12T18:00:00Z" },
        { "1/5/2024", std::nullopt }, // a date alone has no time
        { "1/1/9999 10:00", std::nullopt },
        { "1/1/1600 10:00", std::nullopt },
        { "1/5/2024 9:30 tomorrow", std::nullopt },
        { "1/5/2024 9:30pm", std::nullopt },
        { "31/2/2024 9:30", std::nullopt },
        { "1/13/2024 9:30", std::nullopt },
        { "1/5/2024 25:00", std::nullopt },
        { "1 Mai 2024 9:30", std::nullopt },
        { "2024-05-01T09:30:00+2:00", std::nullopt },
        { "2024-05-01T09:30:00.Z", std::nullopt },
        { "ready", std::nullopt },
        { "9999-12-31T09:30:00Z", std::nullopt },
        { "9999-12-31T09:30:00.5Z", std::nullopt },
    };
    for (const auto& testCase : cases)
        expectImported(store(), baseDate(), testCase);
}

TEST_F(ImportedTimesTest, ReadsNumbersWithTheCReaderOverTheWholeText)
{
    // The reader takes signs, exponents, hex and infinity. Any leading or trailing character, a
    // comma decimal, or a second point makes the result empty.
    EXPECT_EQ(numberValue("0.75"), 0.75);
    EXPECT_EQ(numberValue("+1e3"), 1000.0);
    EXPECT_EQ(numberValue("0x10"), 16.0);
    EXPECT_TRUE(numberValue("infinity"));
    EXPECT_FALSE(numberValue(""));
    EXPECT_FALSE(numberValue(" 1"));
    EXPECT_FALSE(numberValue("1 "));
    EXPECT_FALSE(numberValue("0,5"));
    EXPECT_FALSE(numberValue("1.5.2"));
    // The split literal with an explicit length keeps a NUL byte inside the string. A reader that
    // stopped at the NUL would wrongly accept it as 1.
    EXPECT_FALSE(numberValue(std::string("1\0" "2", 3)));
}

TEST_F(ImportedTimesTest, ReadsPlannedTimes)
{
    // An empty refusal means the case must succeed with expected, which may be absent for a blank
    // cell.
    struct Case {
        std::string text;
        std::optional<std::string> expected;
        std::string refusal; // the message when refused
    };
    const std::string ambiguous = "’ is ambiguous. Use HH:mm, such as 18:00, or an Excel time cell.";
    const std::string unrecognised = "’ is not a recognised time. Use HH:mm or an Excel time cell.";
    // Serial fractions round to the nearest minute: 0.0104166 × 1440 ≈ 14.9999, so 00:15. 0.99999
    // × 1440 ≈ 1439.99 reaches 1440 minutes, written as 00:00. Whole-day parts are ignored, so
    // 45413.5 gives 12:00. Colon-less whole numbers like 18 or 1800 are called ambiguous, yet 0, 1
    // and 10000 pass as midnight.
    const Case cases[] = {
        { "", std::nullopt, "" },
        { "  ", std::nullopt, "" },
        { "0.75", "18:00", "" },
        { "45413.5", "12:00", "" },
        { "0", "00:00", "" },
        { "1", "00:00", "" },
        { "10000", "00:00", "" },
        { "18.5", "12:00", "" },
        { "0.99999", "00:00", "" }, // rounds up to the next midnight
        { "0.0104166", "00:15", "" },
        { "24:00", "00:00", "" },
        { "24:00:00", "00:00", "" },
        { "09:00", "09:00", "" },
        { "6:00 pm", "18:00", "" },
        { "2024-05-01T09:30:00+02:00", "07:30", "" },
        { "1 May 2024 17:45", "17:45", "" },
        { "18", std::nullopt, "Row 4, planned start: ‘18" + ambiguous },
        { "2", std::nullopt, "Row 4, planned start: ‘2" + ambiguous },
        { "930", std::nullopt, "Row 4, planned start: ‘930" + ambiguous },
        { "1800", std::nullopt, "Row 4, planned start: ‘1800" + ambiguous },
        { "9999", std::nullopt, "Row 4, planned start: ‘9999" + ambiguous },
        { "6pm", std::nullopt, "Row 4, planned start: ‘6pm" + unrecognised },
        { "-1", std::nullopt, "Row 4, planned start: ‘-1" + unrecognised },
        { "24:30", std::nullopt, "Row 4, planned start: ‘24:30" + unrecognised },
    };
    for (const auto& testCase : cases) {
        PlannedTime result = store().importedTimes().plannedTime(testCase.text, false);
        if (testCase.refusal.empty()) {
            EXPECT_EQ(result, PlannedTime(testCase.expected)) << testCase.text;
            continue;
        }
        const auto* problem = std::get_if<PlannedTimeProblem>(&result);
        ASSERT_TRUE(problem) << testCase.text;
        EXPECT_EQ("Row 4, planned start: " + problem->sentence, testCase.refusal);
    }
}

TEST_F(ImportedTimesTest, PlannedTimeIsTheLocalHourAndMinute)
{
    // Kolkata is five and a half hours ahead of UTC, so 09:30Z becomes 15:00 local. A serial
    // carries no zone and stays 18:00.
    TimeZoneGuard zone("Asia/Kolkata");
    // Reopens under the guarded zone, since SetUp opened the store before the zone was set.
    open();
    EXPECT_EQ(store().importedTimes().plannedTime("2024-05-01T09:30:00Z", false), PlannedTime(std::optional<std::string>("15:00")));
    EXPECT_EQ(store().importedTimes().plannedTime("0.75", false), PlannedTime(std::optional<std::string>("18:00")));
}

// Clock and date cells without a zone are local time; skipped and repeated hours follow the
// calendar rules.
TEST_F(ImportedTimesTest, ReadsLocalTimeAcrossDaylightSavingChanges)
{
    // London is UTC+1 in May, so zoneless 9:30 is 08:30Z and serial 45413.75 (18:00 local) is
    // 17:00Z. Texts ending in Z are unaffected.
    TimeZoneGuard zone("Europe/London");
    open();
    // Base dates on the two changeover days, used so that bare clock times fall on them.
    const TimePoint springForward = timePointFromUnixSeconds(1711886400); // 2024-03-31T12:00:00Z
    const TimePoint fallBack = timePointFromUnixSeconds(1730030400); // 2024-10-27T12:00:00Z

    expectImported(store(), baseDate(), { "9:30", "2024-05-01T08:30:00Z", true });
    expectImported(store(), baseDate(), { "2024-05-01T09:30", "2024-05-01T08:30:00Z" });
    expectImported(store(), baseDate(), { "2024-05-01T09:30:00Z", "2024-05-01T09:30:00Z" });
    expectImported(store(), baseDate(), { "45413.75", "2024-05-01T17:00:00Z" });
    // 01:30 does not exist on 31 March: the next existing time, 02:00 summer time.
    expectImported(store(), springForward, { "1:30", "2024-03-31T01:00:00Z", true });
    // 0.0625 × 24 = 1.5 hours, so this serial is 01:30 on 31 March and follows the same skip rule
    // as the clock text.
    expectImported(store(), baseDate(), { "45382.0625", "2024-03-31T01:00:00Z" });
    // 01:30 happens twice on 27 October: the first, still summer time.
    expectImported(store(), fallBack, { "1:30 am", "2024-10-27T00:30:00Z", true });
    // The serial for 01:30 on 27 October takes the earlier, summer-time instant, and so does the
    // day-first date on the next line.
    expectImported(store(), baseDate(), { "45592.0625", "2024-10-27T00:30:00Z" });
    expectImported(store(), baseDate(), { "27/10/2024 1:30", "2024-10-27T00:30:00Z" });
    expectImported(store(), baseDate(), { "31/3/2024 1:30", std::nullopt }); // strict dates refuse a time that never happened
}

// Builds its own store whose clock callback increments a counter, so tests can see how many
// conversions needed the current time.
class PlannedTimeCacheTest : public StoreTest {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(storeDirectory());
        m_countingStore = std::make_unique<TaveroStore>(storeDirectory(), supervisorIdentity(), [this] {
            ++m_clockReads;
            return m_now;
        });
        // Zeroes the counter after construction, so only reads made by the cache are counted.
        m_clockReads = 0;
    }

    // Folds both outcomes into one string: an accepted value, blank for no time, or the thrown
    // failure's message. One EXPECT_EQ can then check either outcome.
    std::string refusal(PlannedTimeCache& cache, const std::string& text, std::int64_t row, std::string_view field)
    {
        try {
            auto value = cache.checkedPlannedTime(text, row, field);
            return "accepted " + value.value_or("blank");
        } catch (const TaveroFailure& failure) {
            return failure.message();
        }
    }

    std::unique_ptr<TaveroStore> m_countingStore;
    int m_clockReads = 0;
};

TEST_F(PlannedTimeCacheTest, ConvertsEachTextOnceAndNamesEachRow)
{
    PlannedTimeCache cache(m_countingStore->importedTimes(), false);
    EXPECT_EQ(cache.checkedPlannedTime("9:30", 2, "planned start"), "09:30");
    EXPECT_EQ(cache.checkedPlannedTime("9:30", 3, "planned end"), "09:30");
    // The repeated text adds no clock read, and the result does not depend on the row or field.
    EXPECT_EQ(m_clockReads, 1);

    EXPECT_EQ(refusal(cache, "18", 5, "planned start"), "Row 5, planned start: ‘18’ is ambiguous. Use HH:mm, such as 18:00, or an Excel time cell.");
    EXPECT_EQ(refusal(cache, "18", 9, "planned end"), "Row 9, planned end: ‘18’ is ambiguous. Use HH:mm, such as 18:00, or an Excel time cell.");
    EXPECT_EQ(refusal(cache, "7:75", 6, "planned start"), "Row 6, planned start: ‘7:75’ is not a recognised time. Use HH:mm or an Excel time cell.");
    EXPECT_EQ(refusal(cache, "7:75", 8, "planned start"), "Row 8, planned start: ‘7:75’ is not a recognised time. Use HH:mm or an Excel time cell.");
    // Four refusals of two texts add only one read, yet each message names its own row and field,
    // so the prefix is built per call, not stored with the text.
    EXPECT_EQ(m_clockReads, 2);

    // A blank cell yields no time and throws nothing.
    EXPECT_EQ(cache.checkedPlannedTime("", 4, "planned end"), std::nullopt);
    EXPECT_EQ(cache.checkedPlannedTime("0.5", 4, "planned end"), "12:00");
}

TEST_F(PlannedTimeCacheTest, RefusesTextsWithoutColonOrNumberBeforeReadingDates)
{
    PlannedTimeCache cache(m_countingStore->importedTimes(), false);
    EXPECT_EQ(refusal(cache, "6pm", 3, "planned end"), "Row 3, planned end: ‘6pm’ is not a recognised time. Use HH:mm or an Excel time cell.");
    EXPECT_EQ(refusal(cache, "noon", 4, "planned end"), "Row 4, planned end: ‘noon’ is not a recognised time. Use HH:mm or an Excel time cell.");
    // The counter stays at zero because these texts are refused before anything asks for the
    // current time.
    EXPECT_EQ(m_clockReads, 0);
}

TEST_F(PlannedTimeCacheTest, RefusesCellsLongerThan128Bytes)
{
    PlannedTimeCache cache(m_countingStore->importedTimes(), false);
    const std::string tooLong = "Row 7, planned start: the time cell is too long. Use HH:mm or an Excel time cell.";
    // The limit counts bytes: 5 + 124 = 129 and 3 × 43 = 129, one over. The message omits the text
    // itself.
    EXPECT_EQ(refusal(cache, "09:00" + std::string(124, ' '), 7, "planned start"), tooLong);
    EXPECT_EQ(refusal(cache, std::string(43, 'x') + std::string(43, 'x') + std::string(43, 'x'), 7, "planned start"), tooLong);
    EXPECT_EQ(refusal(cache, "é" + std::string(127, '1'), 7, "planned start"), tooLong); // 129 bytes, 128 characters
    // At exactly 128 bytes the length check passes, and the text fails as unrecognised, quoted in
    // full.
    EXPECT_EQ(refusal(cache, std::string(128, 'x'), 7, "planned start"),
        "Row 7, planned start: ‘" + std::string(128, 'x') + "’ is not a recognised time. Use HH:mm or an Excel time cell.");
}

}
