/*
 * Applies each change to the C runtime's table and to the process environment.
 */
#include <windows.h>

#include <cstdlib>

#include "testkit/environment.h"

namespace cv::testkit {

void setEnv(const char* name, const char* value) {
    _putenv_s(name, value);
    SetEnvironmentVariableA(name, value);
}

void unsetEnv(const char* name) {
    // An empty value makes _putenv_s remove the variable.
    _putenv_s(name, "");
    SetEnvironmentVariableA(name, nullptr);
}

}  // namespace cv::testkit
