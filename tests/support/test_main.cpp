#include <cstdlib>
#include <gmock/gmock.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

// Every test program starts from the same zone and locale; a test that needs another pins it
// with the guards in support/environment.h.
int main(int argc, char** argv)
{
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("en_GB"), status);
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC"));
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
