/*
 * Builds one quoted command line, starts the child with two pipes as its output and error streams,
 * and collects both until they end. A second thread reads the error pipe while the calling thread
 * reads the output pipe; the exit code is fetched after both are finished and the process has
 * ended.
 */
#include <windows.h>

#include <string>

#include "base/utf8.h"
#include "testkit/command_line.h"
#include "testkit/run_program.h"

namespace cv::testkit {

namespace {

std::string drain(HANDLE pipe) {
    std::string out;
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) out.append(buffer, n);
    return out;
}

struct Pipe {
    HANDLE read = nullptr;
    HANDLE write = nullptr;
};

bool makePipe(Pipe& p) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    if (!CreatePipe(&p.read, &p.write, &sa, 0)) return false;
    // CreatePipe made both ends inheritable; only the write end is meant for the child, so the
    // read end is taken back.
    SetHandleInformation(p.read, HANDLE_FLAG_INHERIT, 0);
    return true;
}

DWORD WINAPI drainThread(LPVOID param) {
    auto* ctx = static_cast<std::pair<HANDLE, std::string>*>(param);
    ctx->second = drain(ctx->first);
    return 0;
}

}  // namespace

Result<ProgramRun> runProgram(const std::string& program, const std::vector<std::string>& args,
                              const std::string& workDir) {
    // Windows passes arguments as a single string, so each one is quoted for the child to split
    // again. The program comes first, as its argv[0].
    std::u16string line;
    appendQuotedArgument(line, utf8ToUtf16(program));
    for (const std::string& a : args) {
        line += u' ';
        appendQuotedArgument(line, utf8ToUtf16(a));
    }
    Pipe out;
    Pipe err;
    if (!makePipe(out) || !makePipe(err)) return Error("CreatePipe failed");

    STARTUPINFOW si{};
    si.cb = sizeof si;
    // Without this flag the three handles below are ignored.
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = out.write;
    si.hStdError = err.write;
    PROCESS_INFORMATION pi{};
    std::u16string exe = utf8ToUtf16(program);
    std::u16string dir = utf8ToUtf16(workDir);
    // The line is passed as a writable buffer because CreateProcessW may modify it. Inheritance is
    // TRUE so that the child receives the pipe handles.
    BOOL started = CreateProcessW(reinterpret_cast<LPCWSTR>(exe.c_str()), reinterpret_cast<LPWSTR>(line.data()),
                                  nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                  workDir.empty() ? nullptr : reinterpret_cast<LPCWSTR>(dir.c_str()), &si, &pi);
    // The parent's write ends must go before draining: while one stays open, the reads would never
    // see the end of the pipe.
    CloseHandle(out.write);
    CloseHandle(err.write);
    if (!started) {
        CloseHandle(out.read);
        CloseHandle(err.read);
        return Error(program + ": CreateProcessW failed (" + std::to_string(GetLastError()) + ")");
    }
    // Both pipes are drained at once so that a full one cannot stall the child.
    std::pair<HANDLE, std::string> errCtx{err.read, {}};
    HANDLE errThread = CreateThread(nullptr, 0, drainThread, &errCtx, 0, nullptr);
    ProgramRun run;
    run.out = drain(out.read);
    if (errThread != nullptr) {
        // errCtx lives on this stack frame and is written by the thread, so it is read only after
        // the thread has ended.
        WaitForSingleObject(errThread, INFINITE);
        CloseHandle(errThread);
    }
    run.err = std::move(errCtx.second);
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    // Codes above the int range turn negative: 0xC0000005 becomes -1073741819.
    run.exitCode = static_cast<int>(code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    CloseHandle(out.read);
    CloseHandle(err.read);
    return run;
}

}  // namespace cv::testkit
