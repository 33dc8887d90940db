// checkRoundTrip for records whose writer can refuse a record (and says why in a Result); the
// record is compared through its written bytes, as the senders compare a rebuilt body.
#pragma once

#include "fuzz/targets/record.h"

namespace cv::fuzz {

template <class T, class Decode, class Encode>
void checkRoundTripResult(const T& record, Decode decode, Encode encode) {
    Result<std::string> bytes = encode(record);
    if (!bytes.ok()) return;  // the writer refuses what it would not store
    T back;
    check(decodeRecord(std::string_view(*bytes), back, decode).ok(), "written record reads back");
    Result<std::string> again = encode(back);
    check(again.ok() && *again == *bytes, "written bytes are stable");
}

}  // namespace cv::fuzz
