#include <stdio.h>

#include "base/utf8.h"
#include "creditscan/wrpl/replay_file.h"

namespace cs::wrpl {

// The path arrives as UTF-8; the wide form reaches folders whose names the ANSI code page
// cannot spell (a user name in Greek, say).
std::FILE* openForReading(const std::string& path) {
    std::u16string wide = cv::utf8ToUtf16(path);
    return _wfopen(reinterpret_cast<const wchar_t*>(wide.c_str()), L"rb");
}

int seekAbsolute(std::FILE* f, std::int64_t offset) { return _fseeki64(f, offset, SEEK_SET); }

}  // namespace cs::wrpl
