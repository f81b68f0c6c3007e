#pragma once
// Switches the process to a comma-decimal C locale for a test, as a host or
// GTK may do, and back afterwards. Uses an installed locale when there is
// one, else compiles de_DE with localedef into a temporary folder; Ok() is
// false when neither works (the test then skips).
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace orl::test {

class CommaLocale {
public:
    CommaLocale()
    {
        const char* current = std::setlocale(LC_ALL, nullptr);
        mPrevious = current ? current : "C";
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "nl_NL.UTF-8"})
            if (Try(name)) return;
        if (std::system("command -v localedef >/dev/null 2>&1 && test -d /usr/share/i18n/locales") != 0) return;
        mFolder = std::filesystem::temp_directory_path() / ("orl-locale-" + std::to_string(::getpid()));
        std::filesystem::create_directories(mFolder);
        const std::string command = "localedef -i de_DE -f UTF-8 '" + (mFolder / "de_DE.UTF-8").string() +
                                    "' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) return;
        ::setenv("LOCPATH", mFolder.c_str(), 1);
        Try("de_DE.UTF-8");
    }
    ~CommaLocale()
    {
        std::setlocale(LC_ALL, mPrevious.c_str());
        if (!mFolder.empty()) {
            ::unsetenv("LOCPATH");
            std::error_code ignored;
            std::filesystem::remove_all(mFolder, ignored);
        }
    }
    bool Ok() const { return mOk; }

private:
    bool Try(const char* name)
    {
        if (!std::setlocale(LC_ALL, name)) return false;
        char text[16];
        std::snprintf(text, sizeof(text), "%.1f", 1.5);
        mOk = std::string(text) == "1,5";
        if (!mOk) std::setlocale(LC_ALL, mPrevious.c_str());
        return mOk;
    }

    std::string mPrevious;
    std::filesystem::path mFolder;
    bool mOk = false;
};

} // namespace orl::test
