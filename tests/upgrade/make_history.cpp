// history-writer: writes the member history under its root and prints the scope folder.
#include <cstdio>

#include "tests/upgrade/history_writer.h"

int main() {
    cv::Result<std::string> scope = cv::historytest::writeHistory();
    if (!scope.ok()) {
        std::fprintf(stderr, "%s\n", scope.error().text().c_str());
        return 1;
    }
    std::printf("%s\n", scope->c_str());
    return 0;
}
