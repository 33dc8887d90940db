// The end-to-end helpers that start and stop programs, for the Windows build under Wine: the
// Windows programs as Windows processes sharing this test's console, the site simulator as a
// Linux program on the host's /tmp, which both sides see (as Z:\tmp under Wine).
#include <windows.h>

#include <filesystem>
#include <random>
#include <thread>

#include "base/utf8.h"
#include "testkit/command_line.h"
#include "testkit/site_sim.h"
#include "tests/e2e/e2e_support.h"
#include "tests/product_kinds.h"

namespace cv::e2e {

namespace fs = std::filesystem;

namespace {

std::wstring wide(const std::string& utf8) {
    const std::u16string w = utf8ToUtf16(utf8);
    return std::wstring(w.begin(), w.end());
}

// A host path as a Windows path; Windows paths stay as they are.
std::wstring windowsPath(const std::string& path) {
    if (!path.empty() && path.front() == '/') return testkit::windowsPathOfUnix(path);
    return wide(path);
}

HANDLE inheritableFile(const std::string& path, bool write) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    return CreateFileW(write ? windowsPath(path).c_str() : L"NUL", write ? GENERIC_WRITE : GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa,
                       write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

BOOL WINAPI ignoreInterrupts(DWORD event) { return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT; }

// The children get Ctrl+C through a console they share with this test. A test started with its
// output in pipes has only a stand-in console that carries no events, so it takes a real one
// (keeping its own output where it was). It ignores the event itself through a handler: the
// plain "ignore Ctrl+C" flag would be inherited and the children would ignore it too.
void shareConsole() {
    static const bool shared = [] {
        const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
        const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
        const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
        FreeConsole();
        const bool made = AllocConsole() != 0;
        SetStdHandle(STD_OUTPUT_HANDLE, out);
        SetStdHandle(STD_ERROR_HANDLE, err);
        SetStdHandle(STD_INPUT_HANDLE, in);
        SetConsoleCtrlHandler(ignoreInterrupts, TRUE);
        return made;
    }();
    (void)shared;
}

}  // namespace

scratchDir::scratchDir() {
    // Under the host's /tmp, so that the Linux site simulator and the Windows programs name the
    // same folder.
    std::random_device random;
    const fs::path base = testkit::windowsPathOfUnix("/tmp");
    for (;;) {
        const fs::path candidate = base / ("cv-e2e-" + std::to_string(random()) + std::to_string(random()));
        std::error_code ec;
        if (fs::create_directory(candidate, ec)) {
            path = candidate.string();
            return;
        }
        if (ec) std::abort();
    }
}

void child::askToStop() const {
    if (process != nullptr && !status) GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
}

bool child::running() {
    if (process == nullptr || status) return false;
    if (WaitForSingleObject(process, 0) == WAIT_TIMEOUT) return true;
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    status = static_cast<int>(code);
    return false;
}

int child::wait(std::chrono::milliseconds limit) {
    if (process == nullptr) return -1;
    if (!status) {
        if (WaitForSingleObject(process, static_cast<DWORD>(limit.count())) == WAIT_TIMEOUT) {
            TerminateProcess(process, 137);
            WaitForSingleObject(process, INFINITE);
        }
        DWORD code = 0;
        GetExitCodeProcess(process, &code);
        status = static_cast<int>(code);
    }
    return *status;
}

child::child(child&& other) noexcept
    : process(std::exchange(other.process, nullptr)), outPath(std::move(other.outPath)),
      errPath(std::move(other.errPath)), status(other.status) {}

child& child::operator=(child&& other) noexcept {
    if (this != &other) {
        if (running()) TerminateProcess(process, 137);
        if (process != nullptr) CloseHandle(process);
        process = std::exchange(other.process, nullptr);
        outPath = std::move(other.outPath);
        errPath = std::move(other.errPath);
        status = other.status;
    }
    return *this;
}

child::~child() {
    if (running()) {
        TerminateProcess(process, 137);
        WaitForSingleObject(process, 10000);
    }
    if (process != nullptr) CloseHandle(process);
}

child spawn(const launchPlan& plan) {
    shareConsole();
    child c;
    c.outPath = plan.outPath;
    c.errPath = plan.errPath;

    std::wstring environment;
    wchar_t* env = GetEnvironmentStringsW();
    for (const wchar_t* p = env; *p != L'\0'; p += wcslen(p) + 1) {
        const std::wstring entry(p);
        const std::wstring name = entry.substr(0, entry.find(L'=', 1));
        bool replaced = _wcsicmp(name.c_str(), L"CV_WT_MEMBER_KEY") == 0 || _wcsicmp(name.c_str(), L"LOCALAPPDATA") == 0;
        for (const auto& [n, v] : plan.env) replaced = replaced || _wcsicmp(name.c_str(), wide(n).c_str()) == 0;
        if (!replaced) environment += entry + L'\0';
    }
    FreeEnvironmentStringsW(env);
    for (const auto& [n, v] : plan.env) environment += wide(n) + L'=' + wide(v) + L'\0';
    environment += L'\0';

    const std::wstring program = windowsPath(plan.program);
    std::u16string command;
    testkit::appendQuotedArgument(command, std::u16string(program.begin(), program.end()));
    for (const std::string& a : plan.args) {
        command += u' ';
        testkit::appendQuotedArgument(command, utf8ToUtf16(a));
    }

    HANDLE out = inheritableFile(plan.outPath, true);
    HANDLE err = inheritableFile(plan.errPath, true);
    HANDLE in = inheritableFile("", false);
    if (out == INVALID_HANDLE_VALUE || err == INVALID_HANDLE_VALUE || in == INVALID_HANDLE_VALUE) std::abort();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION info{};
    const std::wstring cwd = plan.cwd.empty() ? std::wstring() : windowsPath(plan.cwd);
    if (CreateProcessW(program.c_str(), reinterpret_cast<LPWSTR>(command.data()), nullptr, nullptr, TRUE,
                       CREATE_UNICODE_ENVIRONMENT, environment.data(), cwd.empty() ? nullptr : cwd.c_str(), &startup,
                       &info)) {
        CloseHandle(info.hThread);
        c.process = info.hProcess;
    }
    CloseHandle(out);
    CloseHandle(err);
    CloseHandle(in);
    return c;
}

siteSim::siteSim(const std::string& dir) : folder(dir) {
    fs::create_directories(folder);
    // A Linux program under Wine: its arguments are host paths and its output does not come
    // back through handles, so it is told nothing but folders and answers through files.
    const std::string hostFolder = testkit::unixPath(fs::path(folder));
    if (hostFolder.empty()) return;
    writeText(folder + "/evidence-kinds.json", testfix::productKindsJson());
    process = spawn({pythonProgram(),
                     {siteSimScript(), "--state", hostFolder, "--quiet", "--key-prefix", CV_TEST_KEY_PREFIX, "--kinds",
                      hostFolder + "/evidence-kinds.json"},
                     {},
                     folder + "/../site-sim.out",
                     folder + "/../site-sim.err",
                     ""});
    const std::string info = folder + "/info.json";
    if (!waitFor([&] { return fs::exists(info); }, seconds(30))) return;
    // The simulator writes info.json last; a reader may still see it half written.
    json value;
    waitFor(
        [&] {
            value = json::parse(readText(info), nullptr, false);
            return value.is_object();
        },
        seconds(5));
    if (!value.is_object()) return;
    logPath = fs::path(testkit::windowsPathOfUnix(value.value("log", ""))).string();
    controlPath = fs::path(testkit::windowsPathOfUnix(value.value("control", ""))).string();
    if (!testkit::trustForCurrentUser(readText(fs::path(testkit::windowsPathOfUnix(value.value("ca", ""))).string()))) {
        return;
    }
    baseUrl = value.value("base_url", "");
}

}  // namespace cv::e2e
