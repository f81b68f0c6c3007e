#include "tests/hardware/JackServer.h"

#include <fcntl.h>
#include <jack/jack.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "tests/hardware/LogCapture.h"

extern char** environ;

namespace orl::test {
namespace {

std::atomic<int> gServerCount{0};

void ignoreJackMessage(const char*) {}

bool serverAnswers(const std::string& name)
{
    jack_status_t status{};
    jack_client_t* client = jack_client_open("orl-probe", static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                                             &status, name.c_str());
    if (client == nullptr)
        return false;
    jack_client_close(client);
    return true;
}

} // namespace

void JackServer::quietJack()
{
    jack_set_error_function(ignoreJackMessage);
    jack_set_info_function(ignoreJackMessage);
}

void JackServer::selectMissingServer()
{
    const std::string name = "orl-none-" + std::to_string(::getpid());
    ::setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
}

JackServer::JackServer()
{
    quietJack();
    name_ = "orl-test-" + std::to_string(::getpid()) + "-" + std::to_string(gServerCount++);
    const std::string log = privateTestFolder() + "/" + name_ + ".log";

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    std::vector<std::string> args = {"jackd", "--no-realtime", "-n", name_, "-d", "dummy", "-r", "48000", "-p", "256"};
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int spawned = posix_spawnp(&pid_, "jackd", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        pid_ = -1;
        return;
    }
    ::setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        if (serverAnswers(name_)) {
            ready_ = true;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

JackServer::~JackServer()
{
    stop();
}

void JackServer::stop()
{
    ready_ = false;
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;

    // JACK leaves its clients' semaphores behind; they carry the server's unique name.
    std::error_code ignored;
    const std::string mark = "_" + name_ + "_";
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ignored)) {
        const std::string file = entry.path().filename().string();
        if (file.rfind("jack", 0) == 0 && file.find(mark) != std::string::npos)
            std::filesystem::remove(entry.path(), ignored);
    }
}

} // namespace orl::test
