/*
 * Changes variables through the C library; setting one replaces its old value.
 */
#include <cstdlib>

#include "testkit/environment.h"

namespace cv::testkit {

void setEnv(const char* name, const char* value) { setenv(name, value, 1); }

void unsetEnv(const char* name) { unsetenv(name); }

}  // namespace cv::testkit
