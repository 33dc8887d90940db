#include "collector/report/report_file.h"

#include <cstdio>

#include "collector/platform/absolute_path.h"
#include "collector/platform/local_time.h"
#include "collector/platform/platform.h"
#include "collector/report/report_page.h"

namespace cv::report {

namespace {

constexpr std::string_view kTempPrefix = ".collector-report-";
constexpr std::string_view kTempSuffix = ".tmp";

char folded(char c) {
    if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
    return c == '\\' ? '/' : c;
}

// True when `path` is `folder` or lies below it. Compared without regard to ASCII case and
// separator, as Windows compares paths; on a case-sensitive system this refuses a few more
// names, never fewer.
bool within(std::string_view path, std::string_view folder) {
    while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.remove_suffix(1);
    if (path.size() < folder.size()) return false;
    for (std::size_t i = 0; i < folder.size(); ++i) {
        if (folded(path[i]) != folded(folder[i])) return false;
    }
    return path.size() == folder.size() || folded(path[folder.size()]) == '/' || folded(folder.back()) == '/';
}

}  // namespace

std::string defaultReportName(Nanos now) {
    const platform::LocalTime t = platform::localTime(now);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "collector-report-%04d%02d%02d-%02d%02d%02d.html", t.year, t.month, t.day,
                  t.hour, t.minute, t.second);
    return buffer;
}

Result<std::string> reportPath(const std::string& requested, const std::string& stateFolder, Nanos now) {
    const std::string wanted = requested.empty() ? platform::joinPath(platform::tempRoot(), defaultReportName(now))
                                                 : requested;
    Result<std::string> path = platform::absolutePath(wanted);
    if (!path.ok()) return path.error();
    Result<std::string> state = platform::absolutePath(stateFolder);
    if (!state.ok()) return state.error();
    if (within(*path, *state)) return Error("the report cannot be written inside the collector's folder");
    return *path;
}

Status writeReportFile(const std::string& path, const history::memberHistory& history) {
    const std::string folder = platform::parentDir(path);
    const std::string name = platform::baseName(path);
    if (name.empty()) return Error("the report path names no file");
    CV_TRY(platform::replaceWholeWith(
        folder, name, kTempPrefix, kTempSuffix,
        [&](const std::function<Status(std::string_view)>& write) { return writeReportPage(history, write); }));
    // The page is whole either way; a folder that cannot be flushed only risks the name after a
    // power cut, and the report is made again in a moment.
    (void)platform::syncDir(folder);
    return {};
}

}  // namespace cv::report
