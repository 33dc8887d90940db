// The end-to-end helpers that start and stop programs: POSIX processes with fork and exec,
// stopped by signals.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "tests/e2e/e2e_support.h"
#include "tests/product_kinds.h"

// The C library owns this array of "NAME=value" strings; spawn reads it to build each child's
// environment and never changes it.
extern char** environ;

namespace cv::e2e {

namespace fs = std::filesystem;

scratchDir::scratchDir() {
    // mkdtemp overwrites the six X's in this buffer with the characters it picked, so afterwards
    // the string is the name of the folder it made.
    std::string pattern = (fs::temp_directory_path() / "cv-e2e-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path = pattern;
}

// Once a status is stored the process has been reaped and the system may give its pid to another
// process, so nothing is signalled after that.
void child::signal(int sig) const {
    if (pid > 0 && !status) ::kill(pid, sig);
}

void child::askToStop() const { signal(SIGTERM); }

// Asking also reaps: the first call after the process ends stores its raw wait status, and later
// calls answer from that without another waitpid.
bool child::running() {
    if (pid <= 0 || status) return false;
    int s = 0;
    if (::waitpid(pid, &s, WNOHANG) == pid) {
        status = s;
        return false;
    }
    return true;
}

// Polls every 20 ms and, past the limit, kills the process and reaps it. The result is the exit
// code, or 128 plus the signal number, so a process killed here with SIGKILL (9) gives 137. A
// child that never started gives -1.
int child::wait(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (running() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(milliseconds(20));
    if (running()) {
        ::kill(pid, SIGKILL);
        int s = 0;
        ::waitpid(pid, &s, 0);
        status = s;
    }
    if (!status) return -1;
    if (WIFEXITED(*status)) return WEXITSTATUS(*status);
    if (WIFSIGNALED(*status)) return 128 + WTERMSIG(*status);
    return -1;
}

// The source is left with pid -1, so its destructor finds nothing running and does not kill the
// process that now belongs here.
child::child(child&& other) noexcept
    : pid(std::exchange(other.pid, -1)), outPath(std::move(other.outPath)), errPath(std::move(other.errPath)),
      status(other.status) {}

child& child::operator=(child&& other) noexcept {
    if (this != &other) {
        // The process held until now must be killed and reaped first, since its pid is lost once
        // the new one is stored.
        if (running()) {
            ::kill(pid, SIGKILL);
            int s = 0;
            ::waitpid(pid, &s, 0);
        }
        pid = std::exchange(other.pid, -1);
        outPath = std::move(other.outPath);
        errPath = std::move(other.errPath);
        status = other.status;
    }
    return *this;
}

// A failed ASSERT leaves a test early with its programs still running; this ends them.
child::~child() {
    if (running()) {
        ::kill(pid, SIGKILL);
        int s = 0;
        ::waitpid(pid, &s, 0);
        status = s;
    }
}

child spawn(const launchPlan& plan) {
    child c;
    c.outPath = plan.outPath;
    c.errPath = plan.errPath;

    // Everything the new process needs is prepared before fork: after it only async-signal-safe
    // calls are allowed in a threaded parent.
    std::vector<std::string> envText;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string_view entry(*e);
        const std::string_view name = entry.substr(0, entry.find('='));
        // These two are dropped even when the plan does not set them, so a key or data folder from
        // the tester's own environment cannot reach a child.
        bool replaced = name == "CV_WT_MEMBER_KEY" || name == "LOCALAPPDATA";
        for (const auto& [n, v] : plan.env) replaced = replaced || name == n;
        if (!replaced) envText.emplace_back(entry);
    }
    for (const auto& [n, v] : plan.env) envText.push_back(n + "=" + v);
    // The pointers are taken only once envText is complete, because growing the vector could move
    // its strings.
    std::vector<char*> envp;
    for (std::string& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);

    std::vector<std::string> argText;
    argText.push_back(plan.program);
    argText.insert(argText.end(), plan.args.begin(), plan.args.end());
    std::vector<char*> argv;
    for (std::string& a : argText) argv.push_back(a.data());
    argv.push_back(nullptr);

    // The close-on-exec flag is not copied by dup2, so the new program keeps descriptors 0, 1 and
    // 2 but not these originals.
    const int out = ::open(plan.outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = ::open(plan.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (out < 0 || err < 0 || in < 0) std::abort();

    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        // A failed chdir shows up as exit code 126 from wait, a failed exec as 127.
        if (!plan.cwd.empty() && ::chdir(plan.cwd.c_str()) != 0) ::_exit(126);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out);
    ::close(err);
    ::close(in);
    c.pid = pid;
    return c;
}

siteSim::siteSim(const std::string& dir) : folder(dir) {
    fs::create_directories(folder);
    writeText(folder + "/evidence-kinds.json", testfix::productKindsJson());
    process = spawn({pythonProgram(),
                     {siteSimScript(), "--state", folder, "--quiet", "--key-prefix", CV_TEST_KEY_PREFIX, "--kinds",
                      folder + "/evidence-kinds.json"},
                     {},
                     folder + "/../site-sim.out",
                     folder + "/../site-sim.err",
                     ""});
    // The wait ends early if the simulator exits, and returning before the fields are filled
    // leaves baseUrl as it was.
    const std::string info = folder + "/info.json";
    if (!waitFor([&] { return fs::exists(info) || !process.running(); }, seconds(30))) return;
    json value = json::parse(readText(info), nullptr, false);
    if (!value.is_object()) return;
    baseUrl = value.value("base_url", "");
    ca = value.value("ca", "");
    logPath = value.value("log", "");
    controlPath = value.value("control", "");
}

}  // namespace cv::e2e
