// The JSON form of a member connection. Written and read without handing the key to a general
// JSON library, whose internal buffers would be released without being wiped.
#pragma once

#include <string>
#include <string_view>

#include "collector/desktop/member_connection.h"

namespace cv::desktop {

// Compact, keys "player", "key", "hud_tag" in this order, "hud_tag" left out when empty, no
// line feed. The caller wipes the result.
std::string connectionJson(const memberConnection& connection);

// Reads one JSON object (white space around it only) into `out`. Members other than the three
// are ignored; a repeated or non-text known member, or any syntax fault, gives false. Only
// buffers reserved once at the input's size hold decoded text, and the scratch ones are wiped.
bool decodeConnectionJson(std::string_view text, memberConnection& out);

}  // namespace cv::desktop
