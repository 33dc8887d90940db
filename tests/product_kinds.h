// The product's evidence table for tests that talk to the site simulator or post evidence: the
// rows as the worker's parts supply them, with the flight evidence their finders use.
#pragma once

#include <string>

#include "collector/desktop/member_parts.h"
#include "collector/member/evidence_kind.h"

namespace cv::testfix {

struct productKinds {
    flight::memberFlightEvidence flights;
    member::evidenceTable table = desktop::memberEvidenceTable(flights);

    productKinds() = default;
    productKinds(const productKinds&) = delete;  // the rows point at `flights`
    productKinds& operator=(const productKinds&) = delete;

    std::string json() const { return member::evidenceKindsJson(table); }
};

// One product table for the whole test program.
inline const member::evidenceTable& productTable() {
    static const productKinds kinds;
    return kinds.table;
}

// The table's export as the site simulator reads it.
inline std::string productKindsJson() {
    const productKinds kinds;
    return kinds.json();
}

}  // namespace cv::testfix
