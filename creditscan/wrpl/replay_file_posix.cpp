/*
 * Opens and positions files on POSIX systems, where fopen takes the UTF-8 path unchanged.
 */
#include <sys/types.h>

#include "creditscan/wrpl/replay_file.h"

namespace cs::wrpl {

std::FILE* openForReading(const std::string& path) { return std::fopen(path.c_str(), "rb"); }

int seekAbsolute(std::FILE* f, std::int64_t offset) { return fseeko(f, static_cast<off_t>(offset), SEEK_SET); }

}  // namespace cs::wrpl
