/*
 * Test helpers for files, time zones and locales: a self-removing temporary folder, guards that
 * set the process time zone or ICU's default locale and put back the earlier value when destroyed,
 * whole-file reading and writing, permission lookup and fixture lookup. The guards rely on scope:
 * the constructor records the current value before changing it, and the destructor restores it.
 */
#include "support/environment.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

namespace tavero::test {

namespace {

// Sets both the C library's zone (TZ, then tzset so it is reread) and ICU's default, so code using
// either clock agrees.
void applyTimeZone(const std::string& zone)
{
    ::setenv("TZ", zone.c_str(), 1);
    ::tzset();
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone)));
}

}

TemporaryDirectory::TemporaryDirectory()
{
    // mkdtemp rewrites the trailing XXXXXX in place, so pattern holds the created folder's real
    // name afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "tavero-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TemporaryDirectory::~TemporaryDirectory()
{
    // The error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

TimeZoneGuard::TimeZoneGuard(const std::string& zone)
{
    const char* previous = ::getenv("TZ");
    // With TZ unset, the destructor restores UTC rather than leaving the variable unset.
    m_previous = previous ? previous : "UTC";
    applyTimeZone(zone);
}

TimeZoneGuard::~TimeZoneGuard()
{
    applyTimeZone(m_previous);
}

LocaleGuard::LocaleGuard(const std::string& locale)
{
    // ICU's status is not checked here or on restore.
    m_previous = icu::Locale::getDefault().getName();
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale(locale.c_str()), status);
}

LocaleGuard::~LocaleGuard()
{
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale(m_previous.c_str()), status);
}

std::string readTestFile(const std::filesystem::path& path)
{
    // Binary mode keeps bytes unchanged; an empty file yields an empty string.
    std::ifstream stream(path, std::ios::binary);
    if (!stream)
        throw std::runtime_error("cannot read " + path.string());
    std::ostringstream contents;
    contents << stream.rdbuf();
    return contents.str();
}

void writeTestFile(const std::filesystem::path& path, const std::string& contents)
{
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    if (!stream)
        throw std::runtime_error("cannot write " + path.string());
    stream << contents;
}

unsigned fileMode(const std::filesystem::path& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        throw std::runtime_error("cannot stat " + path.string());
    // Keeps permission, setuid, setgid and sticky bits and drops the file type; for a regular file
    // of mode 0100644 the result is 0644.
    return status.st_mode & 07777;
}

std::filesystem::path fixturesDirectory()
{
    if (const char* configured = ::getenv("TAVERO_FIXTURES"))
        return configured;
    // Without TAVERO_FIXTURES, the path is resolved from this source file's path as the compiler
    // recorded it, two levels up.
    return std::filesystem::path(__FILE__).parent_path().parent_path() / "fixtures";
}

}
