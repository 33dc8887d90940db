// The list members of the HUD records ("personal_events", "messages", "aircraft_labels",
// "target_labels"): written only when not empty, so a missing member or null reads as an empty
// list, and each element is decoded strictly by the record's own reader.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "base/json_strict.h"
#include "base/result.h"

namespace cv::hud {

// `decode(const Json&, T&) -> Status` reads one element; the first fault ends the list.
template <class T, class Decode>
Status decodeOptionalList(StrictObject& object, std::string_view name, std::vector<T>& out, Decode decode) {
    out.clear();
    if (!object.has(name)) return okStatus();
    return decodeEachElement(
        object.any(name), name,
        [&](const Json& element) -> Status {
            T item;
            CV_TRY(decode(element, item));
            out.push_back(std::move(item));
            return okStatus();
        },
        true);
}

}  // namespace cv::hud
