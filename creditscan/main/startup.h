// The start-up reads of the results document: the replay's owner and the owner's score.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"
#include "creditscan/wrpl/blk.h"

namespace cs::probe {

// The owner's account id from the root parameter "authorUserId": a text of decimal digits or an
// integer; never 0.
cv::Result<std::uint64_t> ownerFromResults(const wrpl::BlkMap& results);

struct ResultScore {
    std::int64_t kills = 0;
    std::int64_t deaths = 0;
};

// The "kills" and "deaths" of the one "player" block whose "userId" is the owner.
cv::Result<ResultScore> resultScore(const wrpl::BlkMap& results, std::uint64_t owner);

// The kind of a value as "author type %T" prints it ("<nil>" for none).
std::string blkKindName(const wrpl::BlkValue* value);
// A value's text form: texts as they are, numbers in decimal, booleans as true/false.
std::string blkTextForm(const wrpl::BlkValue* value);

// A decimal unsigned 64-bit number: digits only, no sign, no overflow.
bool parseDecimalU64(std::string_view text, std::uint64_t& out);

}  // namespace cs::probe
