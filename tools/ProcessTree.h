#pragma once
// CPU time of a process and of everything below it, read from /proc, for the
// measurement tools (figures for notes, not tests).
#include <sys/types.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace orl::tools {

// CPU time (user + system, in clock ticks) and name of a process or thread.
struct ProcessTimes {
    std::string name;
    long long ticks = 0;
};

// One /proc/.../stat file: the name, the parent and the CPU time.
inline bool ReadStat(const std::filesystem::path& statFile, pid_t& parent, ProcessTimes& times)
{
    std::ifstream in(statFile);
    std::string text;
    try {
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
        return false; // the process ended while its file was read (ESRCH)
    }
    const size_t open = text.find('(');
    const size_t close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) return false;
    times.name = text.substr(open + 1, close - open - 1);
    std::istringstream rest(text.substr(close + 2));
    std::vector<std::string> fields;
    for (std::string f; rest >> f;) fields.push_back(f);
    // After the name: state(0) ppid(1) ... utime(11) stime(12).
    if (fields.size() < 13) return false;
    parent = static_cast<pid_t>(std::stol(fields[1]));
    times.ticks = std::stoll(fields[11]) + std::stoll(fields[12]);
    return true;
}

inline bool ReadStat(pid_t pid, pid_t& parent, ProcessTimes& times)
{
    return ReadStat("/proc/" + std::to_string(pid) + "/stat", parent, times);
}

// The process and everything below it, by pid.
inline std::map<pid_t, ProcessTimes> Tree(pid_t root)
{
    std::map<pid_t, std::pair<pid_t, ProcessTimes>> all;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        pid_t parent = 0;
        ProcessTimes times;
        if (ReadStat(static_cast<pid_t>(std::stol(name)), parent, times))
            all[static_cast<pid_t>(std::stol(name))] = {parent, times};
    }
    std::map<pid_t, ProcessTimes> tree;
    std::vector<pid_t> todo{root};
    while (!todo.empty()) {
        const pid_t pid = todo.back();
        todo.pop_back();
        if (const auto it = all.find(pid); it != all.end()) tree[pid] = it->second.second;
        for (const auto& [child, info] : all)
            if (info.first == pid) todo.push_back(child);
    }
    return tree;
}

// The threads of a process, by thread id.
inline std::map<pid_t, ProcessTimes> Threads(pid_t pid)
{
    std::map<pid_t, ProcessTimes> threads;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        pid_t parent = 0;
        ProcessTimes times;
        if (ReadStat(entry.path() / "stat", parent, times))
            threads[static_cast<pid_t>(std::stol(entry.path().filename().string()))] = times;
    }
    return threads;
}

} // namespace orl::tools
