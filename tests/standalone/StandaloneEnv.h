/*
 * Gives a test its own configuration: freshFolder empties a directory, ScopedEnv points a variable
 * at it until scope ends, and writeFile and readFile seed and check its files.
 */
#pragma once
// Helpers the standalone tests share: an environment variable set for one
// scope, a fresh folder in the test process's private folder, whole files.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "tests/hardware/LogCapture.h"

namespace orl::test {

class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : mName(name)
    {
        // Copied before setenv, which may invalidate getenv's pointer; mOld stays empty if the
        // variable was unset, so the destructor unsets it again.
        if (const char* old = std::getenv(name))
            mOld = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (mOld)
            ::setenv(mName, mOld->c_str(), 1);
        else
            ::unsetenv(mName);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    // Not copied: the caller's string must outlive this object.
    const char* mName;
    std::optional<std::string> mOld;
};

inline std::filesystem::path freshFolder(const std::string& name)
{
    const std::filesystem::path folder = std::filesystem::path(privateTestFolder()) / name;
    // A second call with the same name deletes what the first one's user wrote.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

inline std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void writeFile(const std::filesystem::path& path, const std::string& text)
{
    // The temporary stream closes here, so the text can be read back on return.
    std::ofstream(path) << text;
}

} // namespace orl::test
