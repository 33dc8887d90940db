// The component hash maps the probe's entity parser is given in the probe targets: the stand-in
// maps that testkit's battles use.
#pragma once

#include "creditscan/wrpl/packet/parser/ecs2/hash_maps_file.h"
#include "fuzz/harness/harness.h"
#include "testkit/battle.h"

namespace cv::fuzz {

inline const std::string& probeHashMapsJson() {
    static const std::string json = testkit::unitHashMapsJson();
    return json;
}

inline cs::ecs2::ComponentHashMaps probeHashMaps() {
    const std::string& json = probeHashMapsJson();
    auto maps = cs::ecs2::ParseComponentHashMaps(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
    check(maps.ok(), "the stand-in hash maps read");
    return std::move(*maps);
}

}  // namespace cv::fuzz
