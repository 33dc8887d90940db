// A stand-in probe for the child-runner and probe-invocation tests. It reads what to do from the
// file "mode" in its working folder (the collector runs the probe in the probe's own folder):
//   trace FILE        keep the replay it was given as "seen.wrpl", then print FILE
//   bytes N           print N bytes
//   sleep MS          sleep, then print "{}"
//   exit N            print nothing and end with status N
//   echo              print its argument
//   cwd               print its working folder
//   stderr N          write N bytes to standard error, then print "{}"
//   spawn-exit FILE   start a copy of itself that sleeps for two minutes, write that copy's
//   spawn-hang FILE   process id to FILE, then end at once (exit) or sleep as well (hang)
// Every run first writes its own process id to "pid" and its argument to "seen-arg".
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#define getcwd _getcwd
#else
#include <spawn.h>
#include <unistd.h>
extern char** environ;
#endif

namespace {

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void put(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

long long ownPid() {
#ifdef _WIN32
    return static_cast<long long>(GetCurrentProcessId());
#else
    return static_cast<long long>(getpid());
#endif
}

void sleepMs(long long ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Starts this program again with "--sleep"; gives the new process's id.
long long spawnSleeper(const char* self) {
#ifdef _WIN32
    (void)self;
    wchar_t path[32768];
    GetModuleFileNameW(nullptr, path, 32768);
    std::wstring command = L"\"" + std::wstring(path) + L"\" --sleep";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(path, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) return -1;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return static_cast<long long>(pi.dwProcessId);
#else
    char arg0[4096];
    std::snprintf(arg0, sizeof arg0, "%s", self);
    char arg1[] = "--sleep";
    char* argv[] = {arg0, arg1, nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, self, nullptr, nullptr, argv, environ) != 0) return -1;
    return static_cast<long long>(pid);
#endif
}

}  // namespace

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(true);
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    if (argc > 1 && std::string(argv[1]) == "--sleep") {
        sleepMs(120000);
        return 0;
    }
    put("pid", std::to_string(ownPid()));
    put("seen-arg", argc > 1 ? argv[1] : "");
    std::istringstream mode(slurp("mode"));
    std::string what;
    std::string value;
    mode >> what;
    std::getline(mode >> std::ws, value);
    const std::string argument = argc > 1 ? argv[1] : "";

    if (what == "trace") {
        put("seen.wrpl", slurp(argument));
        const std::string trace = slurp(value);
        std::fwrite(trace.data(), 1, trace.size(), stdout);
    } else if (what == "bytes") {
        const std::string block(65536, 'x');
        long long left = std::atoll(value.c_str());
        while (left > 0) {
            const long long n = left < static_cast<long long>(block.size()) ? left
                                                                            : static_cast<long long>(block.size());
            if (std::fwrite(block.data(), 1, static_cast<std::size_t>(n), stdout) != static_cast<std::size_t>(n))
                return 3;
            left -= n;
        }
    } else if (what == "sleep") {
        sleepMs(std::atoll(value.c_str()));
        std::fputs("{}", stdout);
    } else if (what == "exit") {
        return std::atoi(value.c_str());
    } else if (what == "echo") {
        std::fwrite(argument.data(), 1, argument.size(), stdout);
    } else if (what == "cwd") {
        char buffer[4096];
        if (getcwd(buffer, sizeof buffer) == nullptr) return 3;
        std::fputs(buffer, stdout);
    } else if (what == "stderr") {
        const std::string block(std::atoll(value.c_str()), 'e');
        std::fwrite(block.data(), 1, block.size(), stderr);
        std::fputs("{}", stdout);
    } else if (what == "spawn-exit" || what == "spawn-hang") {
        const long long child = spawnSleeper(argv[0]);
        if (child < 0) return 4;
        put(value, std::to_string(child));
        std::fputs("{}", stdout);
        std::fflush(stdout);
        if (what == "spawn-hang") sleepMs(120000);
    } else {
        return 5;
    }
    std::fflush(stdout);
    return 0;
}
