#pragma once
// Small file helpers shared by the preset actions, the library scan, the
// patch references and the dump operations. Stateless; any thread.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/AtomicFile.h"
#include "platform/FileBytes.h"
#include "platform/FileDialogs.h"

namespace orl::preset {

// The extension of the file name, lower-cased in ASCII, is ".olp" or ".orlp".
// The kind does not change the test.
bool HasLibraryExtension(const std::filesystem::path& file, FileDialogKind kind);
// The file name without its extension; "Init" when that is empty.
std::string StemName(const std::filesystem::path& file);
// A path made from the bytes of a UTF-8 text, unchanged.
std::filesystem::path U8Path(const std::string& text);
// The whole file (regular files only), with the platform layer's errors.
using platform::ReadFileBytes;
// Atomic creation and replacement of a file.
using platform::ReplaceFileAtomic;
using platform::WriteAtomic;
// The whole file as text, bytes unchanged; false when it cannot be opened or
// read, is no regular file or is larger than any file of ours.
bool ReadText(const std::filesystem::path& file, std::string& text);

} // namespace orl::preset
