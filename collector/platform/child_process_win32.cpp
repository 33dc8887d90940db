// The child runner on Windows: CreateProcessW without a console window, started suspended and
// placed in a job object before it runs, so that the time limit, an overfull output or the end
// of the collector itself (the job is closed with it) kill the program and anything it started.
// Only the output pipe and two NUL handles are inherited.
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "collector/platform/child_process.h"
#include "collector/platform/wide_text.h"

namespace cv::platform {

namespace {

std::wstring backslashes(std::string path) {
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return widen(path);
}

Error startError(const std::string& program, std::string_view step, DWORD code) {
    return Error("start " + program + ": " + std::string(step) + " failed (error " + std::to_string(code) + ")");
}

class handle {
public:
    handle() = default;
    explicit handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    ~handle() { reset(); }
    handle(const handle&) = delete;
    handle& operator=(const handle&) = delete;
    HANDLE get() const { return h_; }
    HANDLE* out() { return &h_; }
    void reset() {
        if (h_ != nullptr) CloseHandle(h_);
        h_ = nullptr;
    }

private:
    HANDLE h_ = nullptr;
};

HANDLE openNul(DWORD access) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    return CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
}

int exitCodeOf(HANDLE process) {
    DWORD code = 0;
    if (!GetExitCodeProcess(process, &code)) return -1;
    return static_cast<int>(code);
}

// Kills everything in the job and waits (briefly) for the program itself to be gone.
int killAll(HANDLE job, HANDLE process) {
    TerminateJobObject(job, 1);
    WaitForSingleObject(process, 5000);
    return exitCodeOf(process);
}

// No console window for the child: created with CREATE_NO_WINDOW (0x08000000) and its window
// hidden. Gives the creation flag to add.
DWORD configureReplayProbeProcess(STARTUPINFOW& startup) {
    startup.dwFlags |= STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    return CREATE_NO_WINDOW;
}

}  // namespace

Result<childOutcome> runChild(const childLaunch& launch, const outputSink& sink) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    handle readEnd;
    handle writeEnd;
    if (!CreatePipe(readEnd.out(), writeEnd.out(), &inherit, 0))
        return startError(launch.program, "CreatePipe", GetLastError());
    SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0);
    handle nulIn(openNul(GENERIC_READ));
    handle nulErr(openNul(GENERIC_WRITE));
    if (nulIn.get() == nullptr || nulErr.get() == nullptr)
        return startError(launch.program, "open NUL", GetLastError());

    handle job(CreateJobObjectW(nullptr, nullptr));
    if (job.get() == nullptr) return startError(launch.program, "CreateJobObject", GetLastError());
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE |
                                              JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        return startError(launch.program, "SetInformationJobObject", GetLastError());
    }

    // Only these three handles are inherited, whatever else the collector holds inheritable.
    HANDLE inherited[3] = {nulIn.get(), writeEnd.get(), nulErr.get()};
    SIZE_T listSize = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
    std::vector<unsigned char> listBytes(listSize);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listBytes.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &listSize)) {
        return startError(launch.program, "InitializeProcThreadAttributeList", GetLastError());
    }
    struct listGuard {
        LPPROC_THREAD_ATTRIBUTE_LIST l;
        ~listGuard() { DeleteProcThreadAttributeList(l); }
    } guardList{list};
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited, nullptr,
                                   nullptr)) {
        return startError(launch.program, "UpdateProcThreadAttribute", GetLastError());
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    const DWORD noWindow = configureReplayProbeProcess(startup.StartupInfo);
    startup.StartupInfo.hStdInput = nulIn.get();
    startup.StartupInfo.hStdOutput = writeEnd.get();
    startup.StartupInfo.hStdError = nulErr.get();
    startup.lpAttributeList = list;

    const std::wstring application = backslashes(launch.program);
    std::wstring commandLine = widen(quoteWindowsArgument(launch.program) + " " + quoteWindowsArgument(launch.argument));
    const std::wstring workDir = backslashes(launch.workDir);
    PROCESS_INFORMATION info{};
    const DWORD creation = noWindow | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
    if (!CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE, creation, nullptr,
                        workDir.c_str(), &startup.StartupInfo, &info)) {
        return startError(launch.program, "CreateProcess", GetLastError());
    }
    handle process(info.hProcess);
    handle thread(info.hThread);
    if (!AssignProcessToJobObject(job.get(), process.get())) {
        const DWORD code = GetLastError();
        TerminateProcess(process.get(), 1);
        WaitForSingleObject(process.get(), 5000);
        return startError(launch.program, "AssignProcessToJobObject", code);
    }
    ResumeThread(thread.get());
    thread.reset();
    writeEnd.reset();
    nulIn.reset();
    nulErr.reset();

    const ULONGLONG limitMs = static_cast<ULONGLONG>(launch.timeLimit / 1'000'000);
    const ULONGLONG deadline = GetTickCount64() + limitMs;
    childOutcome outcome;
    std::vector<std::uint8_t> chunk(65536);
    bool pipeOpen = true;
    bool ended = false;
    for (;;) {
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) {
            outcome.end = childEnd::timedOut;
            outcome.exitCode = killAll(job.get(), process.get());
            return outcome;
        }
        if (pipeOpen) {
            // Anonymous pipes have no waiting read with a time-out; looking first keeps ReadFile
            // from blocking past the deadline.
            DWORD available = 0;
            if (!PeekNamedPipe(readEnd.get(), nullptr, 0, nullptr, &available, nullptr)) {
                pipeOpen = false;
            } else if (available > 0) {
                DWORD got = 0;
                const DWORD want = available < chunk.size() ? available : static_cast<DWORD>(chunk.size());
                if (!ReadFile(readEnd.get(), chunk.data(), want, &got, nullptr) || got == 0) {
                    pipeOpen = false;
                } else {
                    Status taken = sink(std::span<const std::uint8_t>(chunk.data(), got));
                    if (!taken.ok()) {
                        outcome.end = childEnd::refused;
                        outcome.refusal = taken.error();
                        outcome.exitCode = killAll(job.get(), process.get());
                        return outcome;
                    }
                    continue;
                }
            }
        }
        if (!ended) {
            const DWORD wait = static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, 10));
            if (WaitForSingleObject(process.get(), pipeOpen ? wait : static_cast<DWORD>(deadline - now)) ==
                WAIT_OBJECT_0) {
                ended = true;
                outcome.exitCode = exitCodeOf(process.get());
                // Whatever the program left running goes with it; its output is then complete.
                TerminateJobObject(job.get(), 1);
            }
        } else if (pipeOpen) {
            Sleep(5);
        }
        if (ended && !pipeOpen) break;
    }
    outcome.end = childEnd::exited;
    return outcome;
}

Result<std::string> executablePath() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return Error("GetModuleFileName failed (error " + std::to_string(GetLastError()) + ")");
        if (n < buffer.size()) {
            std::string path = narrow(std::wstring_view(buffer.data(), n));
            // Drop the long-path prefix so that the folder joins like any other path.
            if (path.rfind("\\\\?\\", 0) == 0 && path.rfind("\\\\?\\UNC\\", 0) != 0) path = path.substr(4);
            return path;
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace cv::platform
