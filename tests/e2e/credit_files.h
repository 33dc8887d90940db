// The replay-credit files a console left under its state folder, for the end-to-end credit runs.
#pragma once

#include <map>
#include <set>
#include <string>

#include "tests/e2e/e2e_support.h"

namespace cv::e2e {

inline const std::string kCredit = "replay-credit";

// The credit files under the state folder, by session: the record and its receipt.
struct creditFiles {
    std::map<std::string, std::string> records;
    std::map<std::string, json> receipts;
    std::set<std::string> folders;
};
inline creditFiles creditUnder(const std::string& stateRoot) {
    creditFiles found;
    for (const auto& [path, bytes] : filesUnder(stateRoot)) {
        const std::size_t at = path.find("/replay-credit-v1/");
        if (at == std::string::npos) continue;
        found.folders.insert(path.substr(0, at));
        const std::string name = path.substr(at + 18);
        if (name.size() > 13 && name.compare(name.size() - 13, 13, ".receipt.json") == 0) {
            found.receipts[name.substr(0, 16)] = json::parse(bytes, nullptr, false);
        } else {
            found.records[name.substr(0, 16)] = bytes;
        }
    }
    return found;
}

}  // namespace cv::e2e
