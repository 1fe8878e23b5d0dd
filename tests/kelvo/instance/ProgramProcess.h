// A real kelvo process for the tests (offscreen, no session bus), logging to
// a file of its own through the file-writing debug-log library; asked to quit
// when it goes.
#pragma once

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vxtest {

// Looks again until `done` holds or a minute has passed.
inline bool Eventually(const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

inline std::string ReadFile(const std::filesystem::path& file)
{
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One running kelvo with its own log file; ended (if still running) when it goes.
class Program {
public:
    // `extra` adds to (or replaces in) the test's environment; `program` is the
    // file started (the build's kelvo unless named); `errorFile`, when named,
    // takes the program's error output.
    Program(const std::filesystem::path& logFile, std::vector<std::string> args, std::vector<std::string> extra = {},
            const std::filesystem::path& program = {}, const std::filesystem::path& errorFile = {})
        : log_(logFile)
    {
        args.insert(args.begin(), (program.empty() ? BinDir() / "kelvo" : program).string());
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen", "DBUS_SESSION_BUS_ADDRESS=disabled:",
                                        "KELVO_DEBUGLOG=kelvotestfilelog.so", "KELVO_LAUNCH_LOG=" + log_.string()};
        env.insert(env.end(), extra.begin(), extra.end());
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('=') + 1);
            bool replaced = false;
            for (const auto& v : env)
                replaced = replaced || v.rfind(name, 0) == 0;
            if (!replaced)
                env.push_back(entry);
        }
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (!errorFile.empty())
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                             0600);
        EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Program() { End(); }

    pid_t Pid() const { return pid_; }
    std::string Log() const { return ReadFile(log_); }
    bool Running()
    {
        if (pid_ <= 0)
            return false;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            status_ = status;
            return false;
        }
        return true;
    }
    // Whether the process ended with exit code 0 (once Running() saw it end).
    bool EndedWell() const { return pid_ < 0 && status_ && WIFEXITED(*status_) && WEXITSTATUS(*status_) == 0; }
    std::string StatusText() const
    {
        if (!status_)
            return "still running";
        return WIFEXITED(*status_) ? "exit code " + std::to_string(WEXITSTATUS(*status_))
                                   : "signal " + std::to_string(WTERMSIG(*status_));
    }
    // Asks the program to quit (SIGTERM); one that has not ended within a minute is killed.
    void End()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            if (!Eventually([this] { return !Running(); })) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
            }
            pid_ = -1;
        }
    }

private:
    std::filesystem::path log_;
    pid_t pid_ = -1;
    std::optional<int> status_; // the wait status
};

} // namespace vxtest
