/*
 * Answers small questions about library files: whether a name has a patch extension, which display
 * name it yields, and what text it holds within the size limit.
 */
#include "library/PatchFiles.h"

#include "framework/SettingsFolder.h"

namespace orl::preset {

namespace {

// Only A to Z change, so the bytes of multi-byte UTF-8 characters pass through and the locale
// plays no part.
std::string AsciiLower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string LowerExtension(const std::filesystem::path& file)
{
    return AsciiLower(file.extension().string());
}

} // namespace

bool HasLibraryExtension(const std::filesystem::path& file, FileDialogKind /*kind*/)
{
    const std::string extension = LowerExtension(file);
    return extension == ".olp" || extension == ".orlp";
}

std::string StemName(const std::filesystem::path& file)
{
    std::string stem = file.stem().string();
    return stem.empty() ? std::string("Init") : stem;
}

std::filesystem::path U8Path(const std::string& text)
{
    return std::filesystem::path(text);
}

bool ReadText(const std::filesystem::path& file, std::string& text)
{
    return ReadTextFile(file, kMaxJsonFileBytes, text) == TextFileStatus::Ok;
}

} // namespace orl::preset
