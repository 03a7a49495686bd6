#pragma once

#include <filesystem>
#include <string>

namespace tavero::test {

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TemporaryDirectory {
public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

// Sets the process's time zone (TZ and ICU's default zone) for the guard's lifetime.
class TimeZoneGuard {
public:
    explicit TimeZoneGuard(const std::string& zone);
    ~TimeZoneGuard();

private:
    std::string m_previous;
};

// Sets ICU's default locale for the guard's lifetime.
class LocaleGuard {
public:
    explicit LocaleGuard(const std::string& locale);
    ~LocaleGuard();

private:
    std::string m_previous;
};

std::string readTestFile(const std::filesystem::path& path);
void writeTestFile(const std::filesystem::path& path, const std::string& contents);
unsigned fileMode(const std::filesystem::path& path);
// The folder of committed fixtures (tests/fixtures).
std::filesystem::path fixturesDirectory();

}
