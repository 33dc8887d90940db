// A fault plan for the Win32 file calls, in test builds only: a test names a kind of call, the
// Nth such call (and how many after it) on a path containing a given text, and the Win32 error it
// fails with, or a write cut short; the platform's Win32 side then fails exactly those calls, and
// the test checks what each write path made of it.
//
// The seam is compiled only where CV_FILE_FAULTS is defined, which the build sets for the
// Windows build with tests (collector/platform/CMakeLists.txt), never for the shipped programs.
// Its plan is the one piece of global mutable state in the platform, kept because the Win32
// calls sit below every caller and no caller may carry a test's plan down to them; it is as
// small as a plan, a counter and a log can be.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cv::platform {

// The Win32 calls the plan can fail.
enum class fileCall {
    open,       // CreateFileW of a file or folder (not the examination without following links)
    read,       // ReadFile
    write,      // WriteFile
    flush,      // FlushFileBuffers, of a file or a folder
    link,       // CreateHardLinkW (its path: the existing name)
    rename,     // MoveFileExW (its path: the name moved)
    remove,     // DeleteFileW
    mkdir,      // CreateDirectoryW
    removeDir,  // RemoveDirectoryW
    close,      // CloseHandle of an open file
};
std::string_view fileCallName(fileCall call);

#ifdef CV_FILE_FAULTS

struct filePlan {
    fileCall call = fileCall::write;
    int nth = 1;                 // the first matching call to fail, counted from 1 since set
    int count = 1;               // how many matching calls from there fail
    std::uint32_t error = 1117;  // the Win32 error given (ERROR_IO_DEVICE)
    bool shortWrite = false;     // write: writes half of what was asked and reports success
    std::string pathPart;        // only calls on a path containing this; empty: every path
};

// One call as the seam saw it after the plan was set: kind, path and whether it was failed.
struct seenCall {
    fileCall call;
    std::string path;
    bool failed;
};

// Arms the plan: counting, and the log, start afresh.
void setFilePlan(const filePlan& plan);
// Disarms it; calls are neither failed nor logged.
void clearFilePlan();
// Matching calls seen since the plan was set, failed or not.
int fileCallsMatched();
// The calls seen since the plan was set, in order.
std::vector<seenCall> fileCallsSeen();

// For the Win32 side: the error to fail this call with (0: none), and for a write the bytes it
// may write. Logs the call.
std::uint32_t fileFault(fileCall call, std::string_view path, std::uint32_t* writeBytes = nullptr);

#endif

}  // namespace cv::platform
