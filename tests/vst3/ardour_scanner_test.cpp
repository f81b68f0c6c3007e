// Debian's Ardour scans the bundle the way it does before it lists it.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace {

constexpr const char* kScanner = "/usr/lib/ardour7/ardour-vst3-scanner";

struct ScanResult {
    std::string output;
    bool exited = false;
    int status = -1;
};

// Runs the scanner on the bundle with a private HOME; collects its output
// until it exits, or until it has saved its cache and then does not exit.
ScanResult Scan(const std::string& bundle, const std::string& home)
{
    ScanResult result;
    int fds[2];
    if (pipe(fds) != 0) return result;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        setenv("HOME", home.c_str(), 1);
        setenv("LD_LIBRARY_PATH", "/usr/lib/ardour7", 1);
        const std::string preload = ORL_SANITIZER_PRELOAD;
        if (!preload.empty()) {
            setenv("LD_PRELOAD", preload.c_str(), 1);
            setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
        } else {
            unsetenv("LD_PRELOAD");
        }
        execl(kScanner, kScanner, bundle.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    const auto start = std::chrono::steady_clock::now();
    auto savedAt = std::chrono::steady_clock::time_point::max();
    bool closed = false;
    while (!closed) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            char buffer[4096];
            const ssize_t n = read(fds[0], buffer, sizeof(buffer));
            if (n > 0) result.output.append(buffer, static_cast<std::size_t>(n));
            closed = n == 0; // the scanner is ending
        }
        const auto now = std::chrono::steady_clock::now();
        if (savedAt == std::chrono::steady_clock::time_point::max() &&
            result.output.find("Saved VST3 plugin cache") != std::string::npos)
            savedAt = now;
        if (now - savedAt > std::chrono::seconds(10) || now - start > std::chrono::seconds(120)) break;
    }
    close(fds[0]);
    // A scanner that has closed its output may still be exiting: give it a
    // bounded time to do so before it counts as hanging.
    const auto exitBy = std::chrono::steady_clock::now() + std::chrono::seconds(closed ? 10 : 0);
    int status = 0;
    pid_t reaped = waitpid(pid, &status, WNOHANG);
    while (reaped == 0 && std::chrono::steady_clock::now() < exitBy) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        reaped = waitpid(pid, &status, WNOHANG);
    }
    if (reaped == pid) {
        result.exited = true;
        result.status = status;
    } else {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    return result;
}

TEST(ArdourScanner, ReportsTheFixtureBundleWithoutError)
{
    if (!std::filesystem::exists(kScanner)) GTEST_SKIP() << "Debian's ardour package is not installed";
    const std::filesystem::path home = std::filesystem::temp_directory_path() /
                                       ("orl-ardour-home-" + std::to_string(getpid()));
    std::filesystem::create_directories(home);
    const ScanResult scan = Scan(ORL_BINDING_FIXTURE_BUNDLE, home.string());
    std::filesystem::remove_all(home);

    EXPECT_NE(scan.output.find("Found Plugin: Fixture\n"), std::string::npos) << scan.output;
    EXPECT_NE(scan.output.find("Found Plugin: FixtureFx"), std::string::npos) << scan.output;
    EXPECT_NE(scan.output.find("Saved VST3 plugin cache"), std::string::npos) << scan.output;
    EXPECT_EQ(scan.output.find("rror"), std::string::npos) << scan.output;
    EXPECT_EQ(scan.output.find("Failed"), std::string::npos) << scan.output;
    // With sanitizer runtimes preloaded, the scanner's own exit may hang in a
    // system library's teardown; the scan itself is judged by what it wrote.
    if (std::string(ORL_SANITIZER_PRELOAD).empty()) {
        ASSERT_TRUE(scan.exited);
        EXPECT_TRUE(WIFEXITED(scan.status) && WEXITSTATUS(scan.status) == 0) << scan.output;
    }
}

} // namespace
