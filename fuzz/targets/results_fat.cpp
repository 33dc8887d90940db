// The collector's strict reader of FAT BLK documents.
#include "collector/replay/fat.h"
#include "fuzz/harness/harness.h"

using namespace cv;

void fuzzOne(std::span<const std::uint8_t> input) {
    Result<std::vector<replay::block>> tree = replay::parseFAT(input);
    if (!tree.ok()) {
        const std::string& text = tree.error().text();
        fuzz::check(text == "unsupported FAT" || text == "invalid FAT", "only the two errors");
        return;
    }
    fuzz::check(!tree->empty() && (*tree)[0].name == "ROOT", "a tree has its root first");
    // Every block but the root is the child of exactly one block, which comes before it.
    std::vector<int> parents(tree->size(), 0);
    for (std::size_t k = 0; k < tree->size(); ++k) {
        for (std::size_t child : (*tree)[k].children) {
            fuzz::check(child > k && child < tree->size(), "children lie after their parent");
            ++parents[child];
        }
    }
    for (std::size_t k = 1; k < parents.size(); ++k) fuzz::check(parents[k] == 1, "one parent per block");
}
