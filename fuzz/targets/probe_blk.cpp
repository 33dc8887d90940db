// The probe's reader of BLK documents (FAT and FAT_ZSTD; the other kinds are refused).
#include "creditscan/wrpl/blk.h"
#include "fuzz/harness/harness.h"

using namespace cv;

namespace {

// Each block's names are unique and in byte order (find depends on it); lists and maps nest.
void walk(const cs::wrpl::BlkMap& map, std::size_t depth) {
    fuzz::check(depth <= cs::wrpl::kMaxBlkDepth + 1, "nesting bounded");
    for (std::size_t i = 0; i < map.entries.size(); ++i) {
        if (i > 0) fuzz::check(map.entries[i - 1].name < map.entries[i].name, "names unique and sorted");
        fuzz::check(map.find(map.entries[i].name) == &map.entries[i].value, "find finds each entry");
    }
    std::vector<const cs::wrpl::BlkValue*> values;
    for (const auto& e : map.entries) values.push_back(&e.value);
    while (!values.empty()) {
        const cs::wrpl::BlkValue* v = values.back();
        values.pop_back();
        if (const auto* m = v->map()) walk(*m, depth + 1);
        if (const auto* l = v->list()) {
            for (const auto& item : *l) values.push_back(&item);
        }
    }
}

}  // namespace

void fuzzOne(std::span<const std::uint8_t> input) {
    cv::Result<cs::wrpl::BlkMap> map = cs::wrpl::ParseBlk(input);
    if (map.ok()) walk(*map, 0);
}
