#include "collector/desktop/member_connection.h"

#include <utility>

#include "base/secret_wipe.h"

namespace cv::desktop {

memberConnection::memberConnection(std::string player, std::string key, std::string hudTag)
    : Player(std::move(player)), Key(std::move(key)), HUDTag(std::move(hudTag)) {}

memberConnection& memberConnection::operator=(const memberConnection& other) {
    if (this != &other) {
        Player = other.Player;
        // Zeroed first: a longer old key must not survive in the reused allocation's tail.
        wipeText(Key);
        Key = other.Key;
        HUDTag = other.HUDTag;
    }
    return *this;
}

memberConnection& memberConnection::operator=(memberConnection&& other) noexcept {
    if (this != &other) {
        Player = std::move(other.Player);
        wipeText(Key);
        Key = std::move(other.Key);
        HUDTag = std::move(other.HUDTag);
    }
    return *this;
}

memberConnection::~memberConnection() { wipeText(Key); }

std::string memberConnection::hudAlias() const {
    if (HUDTag.empty()) return Player;
    return HUDTag + " " + Player;
}

}  // namespace cv::desktop
