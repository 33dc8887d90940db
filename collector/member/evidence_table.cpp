#include "collector/member/evidence_table.h"

#include <utility>

#include "collector/member/lineup_transport.h"
#include "collector/member/site_routes.h"

namespace cv::member {

evidenceKind battleKind() {
    evidenceKind row;
    row.kind = std::string(kBattleKind);
    row.label = "Battle";
    row.route = std::string(kBattlesPath);
    row.server = evidenceServer::battle;
    // The worker decides the battle's retries itself; 401 and 403 end the run (the retry rule).
    return row;
}

evidenceTable evidenceTableOf(evidenceTable supplied) {
    evidenceTable table;
    table.reserve(supplied.size() + 2);
    table.push_back(battleKind());
    table.push_back(lineupKind());
    for (evidenceKind& row : supplied) table.push_back(std::move(row));
    return table;
}

}  // namespace cv::member
