// Runs a peer program (node) for a test: bounded wait, killed on time-out or when the test
// ends early, output captured for the failure message.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace opcua_test {

class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() {
        kill();
        if (!outputPath_.empty()) unlink(outputPath_.c_str());
    }

    // From now on start() puts the child in a session of its own, as a program started from
    // another terminal or by the service manager: with the kernel's automatic grouping by
    // session, its threads then share the CPU as one group against this process's.
    void useOwnSession() { ownSession_ = true; }

    // `stdinPath`: a file the child reads as its standard input; empty: the test's own.
    bool start(const std::vector<std::string>& argv, const std::string& stdinPath = {}) {
        char name[] = "/tmp/opcua-peer-XXXXXX";
        int fd = mkstemp(name);
        if (fd < 0) return false;
        outputPath_ = name;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fd, 1);
        posix_spawn_file_actions_adddup2(&fa, fd, 2);
        if (!stdinPath.empty()) posix_spawn_file_actions_addopen(&fa, 0, stdinPath.c_str(), O_RDONLY, 0);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        // A session is also a process group, so kill() reaches the same processes either way.
        posix_spawnattr_setflags(&attr, ownSession_ ? POSIX_SPAWN_SETSID : POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        int rc = posix_spawnp(&pid_, args[0], &fa, &attr, args.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        posix_spawnattr_destroy(&attr);
        close(fd);
        if (rc != 0) pid_ = -1;
        return rc == 0;
    }

    // Exit status, or -1 when it had to be killed after `timeout`.
    int wait(std::chrono::seconds timeout) {
        auto end = std::chrono::steady_clock::now() + timeout;
        while (pid_ > 0) {
            int st = 0;
            pid_t r = waitpid(pid_, &st, WNOHANG);
            if (r == pid_) {
                pid_ = -1;
                return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            }
            if (std::chrono::steady_clock::now() > end) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        kill();
        return -1;
    }

    // Waits until the output holds `text` (or the process ends, or time runs out).
    bool waitForOutput(const std::string& text, std::chrono::seconds timeout) {
        auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            if (output().find(text) != std::string::npos) return true;
            if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return output().find(text) != std::string::npos;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    pid_t pid() const { return pid_; }

    // Asks it to end (SIGTERM); wait() then gives its exit status.
    void terminate() {
        if (pid_ > 0) ::kill(pid_, SIGTERM);
    }

    void kill() {
        if (pid_ > 0) {
            ::kill(-pid_, SIGKILL);  // its own process group: node and anything it started
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

    std::string output() const {
        std::ifstream f(outputPath_);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }


private:
    pid_t pid_ = -1;
    std::string outputPath_;
    bool ownSession_ = false;
};

}  // namespace opcua_test
