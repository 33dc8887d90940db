// The whole evidence table: the member layer's own rows ahead of the rows the other layers supply.
#pragma once

#include "collector/member/evidence_kind.h"

namespace cv::member {

// The member layer's own rows, the battle record and the lineup, followed by the supplied ones.
evidenceTable evidenceTableOf(evidenceTable supplied);
// The battle record's row; the lineup's row is lineupKind() (lineup_transport.h).
evidenceKind battleKind();

}  // namespace cv::member
