#pragma once
// Reads back what the process log received during a test. The log goes to a private
// folder of this test process (set before its first line), so that test processes
// running side by side never share or rotate each other's file.
#include <string>
#include <vector>

namespace orl::test {

// Once per process, before anything logs: TMPDIR := a fresh folder, removed at exit.
const std::string& privateTestFolder();

class LogCapture {
public:
    LogCapture(); // marks the end of the log so far
    // Messages logged since, without their time stamps.
    std::vector<std::string> lines() const;
    bool contains(const std::string& message) const;
    // Messages that start with prefix.
    std::vector<std::string> linesStartingWith(const std::string& prefix) const;

private:
    std::string path_;
    size_t start_ = 0;
};

} // namespace orl::test
