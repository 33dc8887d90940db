// The write paths the explorer runs under the recorder, and what it checks on every crash state
// (crash_driver.cpp; the paths themselves in crash_*_path(s).cpp).
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace cv::crashstate {

// What a checker gets: the state's root (the recorded folder, now holding the crash state), the
// driver's marks made before the power cut, and the bytes each "saved PATH" mark stood for.
struct checkInput {
    std::string root;
    std::vector<std::string> marks;
    std::map<std::string, std::string> saved;  // path relative to the root -> bytes when reported
    bool marked(const std::string& text) const;
    std::string scratch() const;  // the driver's scratch folder (absolute), from "scratch PATH"
};

struct writePath {
    std::string name;
    std::string what;
    // Runs the write path once under `root` (the recorder watches it), writing marks with mark().
    std::function<void(const std::string& root)> drive;
    // The broken promises of a crash state (empty: none), after restarting where one fits.
    std::function<std::vector<std::string>(const checkInput&)> check;
};

const std::vector<writePath>& writePaths();
const writePath* findPath(const std::string& name);

// Appends "mark TEXT" to the recorder's log (a no-op without one).
void mark(const std::string& text);

}  // namespace cv::crashstate
