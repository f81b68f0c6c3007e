/*
 * Ties a scratch directory's life to an object, and moves whole texts between strings and files
 * byte for byte.
 */
#pragma once
// A fresh folder under /tmp for one test, removed with everything in it.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace orl::test {

class TempFolder {
public:
    TempFolder()
    {
        // mkdtemp writes the name it picks over the X's, so this must be a writable array.
        char pattern[] = "/tmp/orl-library-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        path_ = made ? made : "/tmp/orl-library-failed";
    }
    ~TempFolder()
    {
        // Given an error code, remove_all doesn't throw filesystem errors out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    // A copy would delete the same folder a second time, perhaps while the other still uses it.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

inline void WriteFile(const std::filesystem::path& file, const std::string& text)
{
    // Creates no parent folders; they must exist already.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

inline std::string ReadFile(const std::filesystem::path& file)
{
    // A file that can't be opened reads as an empty string, just like an empty one.
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace orl::test
