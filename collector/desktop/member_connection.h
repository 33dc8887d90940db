// The member connection: nickname, member device key and squadron tag. The key is a secret, so
// its bytes are zeroed whenever the record lets go of them.
#pragma once

#include <string>

namespace cv::desktop {

struct memberConnection {
    std::string Player;  // "player": exact game nickname
    std::string Key;     // "key": member device key
    std::string HUDTag;  // "hud_tag", left out when empty

    memberConnection() = default;
    memberConnection(std::string player, std::string key, std::string hudTag);
    memberConnection(const memberConnection& other) = default;
    memberConnection(memberConnection&& other) noexcept = default;
    memberConnection& operator=(const memberConnection& other);
    memberConnection& operator=(memberConnection&& other) noexcept;
    // The key's bytes are zeroed before its memory is released.
    ~memberConnection();

    bool operator==(const memberConnection&) const = default;

    // "-ABC- Nick" with a tag, "Nick" without: the name the HUD shows for the member.
    std::string hudAlias() const;
};

}  // namespace cv::desktop
