#pragma once
// The process-wide diagnostic log: one line per call, in "orlune.log" in
// $TMPDIR (else /tmp). At the first line of a process an existing log is
// copied to "orlune-prev.log" and emptied, so the last run's log survives one
// restart. The process holds an flock on "orlune.log" while it writes it: one
// that starts while another live process holds it (two hosts on one machine)
// writes "orlune-<pid>.log" beside it instead and leaves that log alone; it
// holds an flock on that one too, and the logs of ended processes (whose lock
// can be taken) are removed but for the newest kKeptEndedLogs.
// Only files the product may have made are written or removed: regular, ours
// and with no second name (a hard link planted under our name has two). Any
// other file under one of these names is left as it is, and the log goes
// under another name ("orlune-<pid>.log", then "orlune-<pid>-1.log" ...).
// Files are opened without following links, with mode 0600. Lines read
//   [hh:mm:ss.mmm] message
// Any thread may log; a mutex serialises opening and each line, so it is
// never used on the audio path. Nothing here ever fails towards the caller.
#include <mutex>
#include <string>

namespace orl {

class Logger {
public:
    static constexpr int kMaxMessage = 1024; // bytes with the terminating zero: 1023 characters
    // Logs of ended processes kept beside the shared one, for a look after a crash.
    static constexpr int kKeptEndedLogs = 3;

    // The single logger, constructed on first use.
    static Logger& instance();

    // Opens nothing; the file is opened by the first log call.
    Logger();
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // printf-style, numbers as in the "C" locale. When the file cannot be
    // opened, the message is lost and the next call tries again.
    void log(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // Path of the current log file ("" until opened).
    std::string path() const;

    // "%02d:%02d:%02d.%03lld" into out (at most 64 bytes with the zero).
    static void FormatTime(int hours, int minutes, int seconds, long long milliseconds, char* out);

private:
    // Opens the shared log or this process's own, keeping the last run's; with the lock held.
    void open();
    void writeLine(const char* message);

    mutable std::mutex mLock;
    std::string mPath;
    int mFd = -1;
};

} // namespace orl
