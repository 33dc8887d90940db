// Setting and clearing environment variables of the test process, as both the C runtime and the
// operating system see them (a client may read either).
#pragma once

namespace cv::testkit {

void setEnv(const char* name, const char* value);
void unsetEnv(const char* name);

}  // namespace cv::testkit
