// The page writer on a history built here: the page conventions support and scripts rely on,
// escaping of every outside text that reaches the page, the policy that matches the page's own
// script and style, and the same bytes however the page is written.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/rfc3339.h"
#include "collector/desktop/local_stamp.h"
#include "collector/platform/platform.h"
#include "collector/report/html_text.h"
#include "collector/report/page_assets.h"
#include "collector/report/page_policy.h"
#include "collector/report/report_page.h"
#include "tests/wine_path.h"

namespace cv::report::page_test {
namespace {

using history::evidenceState;

const std::string kHostile = "<script>alert(1)</script>\"'><img src=x onerror=alert(2)>";

history::kindRecord kind(std::string name, std::string label, evidenceState state) {
    history::kindRecord k;
    k.kind = std::move(name);
    k.label = std::move(label);
    k.state = state;
    return k;
}

history::battleHistory battle(std::string session, const char* start) {
    history::battleHistory b;
    b.session = std::move(session);
    b.start = *parseRfc3339(start);
    b.startUTC = start;
    b.mode = "air_realistic";
    b.map = "avg_" + kHostile;
    b.result = "win";
    b.kills = 3;
    b.losses = 1;
    b.lineup = {"Bf 109 F-4", kHostile};
    return b;
}

history::memberHistory sample() {
    history::memberHistory h;
    h.kinds = {"battle", "lineup", "flight"};
    h.labels = {"Battle", "Lineup", "Flight V1"};
    history::scopeHistory scope;
    scope.folder = "member-v1/scope";
    scope.player = "Pilot" + kHostile;
    scope.build = "2.63.0.13";

    history::battleHistory complete = battle("00000000000000a1", "2026-12-18T12:00:00Z");
    history::kindRecord accepted = kind("battle", "Battle", evidenceState::accepted);
    accepted.receivedAt = *parseRfc3339("2026-12-18T12:05:00Z");
    accepted.siteStatus = "stored";
    complete.kinds = {accepted, kind("lineup", "Lineup", evidenceState::accepted),
                      kind("flight", "Flight V1", evidenceState::accepted)};
    complete.telemetry = history::chunkState::present;
    complete.chunk = "chunk-1";
    history::flightTrace trace;
    trace.first = complete.start;
    trace.last = complete.start + seconds(600);
    for (int i = 0; i <= 600; i += 5) {
        history::flightSample s;
        s.at = trace.first + seconds(i);
        s.altitude = 1000.0 + i * 3;
        if (i != 300) s.speed = 400.0 + i;  // one tick without a speed breaks that line
        trace.samples.push_back(s);
    }
    trace.marks = {{trace.first + seconds(200), "kill", "Bf 109 F-4", "Spitfire " + kHostile},
                   {trace.first + seconds(400), "loss", kHostile, ""},
                   {trace.first + seconds(500), "crash", "Bf 109 F-4", ""}};
    complete.flight = trace;
    scope.battles.push_back(complete);

    history::battleHistory open = battle("00000000000000b2", "2026-11-14T12:00:00Z");
    history::kindRecord pending = kind("lineup", "Lineup", evidenceState::pending);
    pending.pendingSince = open.start;
    history::kindRecord held = kind("flight", "Flight V1", evidenceState::held);
    held.held = std::make_shared<const history::heldReason>(history::heldReason{
        "held_conflict", "Delivery held; queue retained.", "Delivery held, queue kept.", "Η αποστολή κρατήθηκε."});
    open.kinds = {kind("battle", "Battle", evidenceState::accepted), pending, held};
    open.telemetry = history::chunkState::retired;
    open.chunk = "chunk-0";
    scope.battles.push_back(open);

    history::battleHistory bare = battle("00000000000000c3", "2026-11-12T12:00:00Z");
    bare.kinds = {kind("battle", "Battle", evidenceState::pending), kind("lineup", "Lineup", evidenceState::notProduced),
                  kind("flight", "Flight V1", evidenceState::notApplicable)};
    scope.battles.push_back(bare);
    h.scopes.push_back(scope);

    h.days = {{"2026-11-12", 1, 3, 1}, {"2026-11-14", 1, 3, 1}, {"2026-12-18", 1, 3, 1}};
    h.damaged = {{"member-v1/scope/tracking-v1/bad" + kHostile + ".json", "invalid tracking record"}};
    return h;
}

std::size_t count(std::string_view text, std::string_view what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

std::string between(const std::string& text, std::string_view open, std::string_view close) {
    const std::size_t start = text.find(open);
    if (start == std::string::npos) return {};
    const std::size_t end = text.find(close, start + open.size());
    if (end == std::string::npos) return {};
    return text.substr(start + open.size(), end - start - open.size());
}

TEST(ReportPage, OneRowPerBattleWithItsSessionAndEvidenceWords) {
    const std::string page = reportPage(sample());
    EXPECT_EQ(count(page, "<tr><td class=\"sid\">"), 3u);
    for (const char* session : {"00000000000000a1", "00000000000000b2", "00000000000000c3"}) {
        EXPECT_EQ(count(page, std::string("<td class=\"sid\">") + session + "</td>"), 1u) << session;
    }
    EXPECT_NE(page.find("\">accepted</td>"), std::string::npos);
    EXPECT_NE(page.find("\">pending</td>"), std::string::npos);
    EXPECT_NE(page.find("\">held: Delivery held, queue kept.</td>"), std::string::npos);
    EXPECT_NE(page.find("data-el=\"σε αναμονή: Η αποστολή κρατήθηκε.\""), std::string::npos);
    EXPECT_NE(page.find("\">not yet</td>"), std::string::npos);
    EXPECT_NE(page.find("\">retired</td>"), std::string::npos);
    // Local times as the window writes them, in both languages.
    const Nanos start = *parseRfc3339("2026-12-18T12:00:00Z");
    EXPECT_NE(page.find("<td data-el=\"" + desktop::localStamp(start, true) + "\">" +
                        desktop::localStamp(start, false) + "</td>"),
              std::string::npos);
    // A damaged file is named as such, with the reader's error.
    EXPECT_NE(page.find("damaged</span>: <code>member-v1/scope/tracking-v1/bad"), std::string::npos);
    EXPECT_NE(page.find("invalid tracking record"), std::string::npos);
    // Only the battle whose journals are on disk has a drawing; its HUD names are in titles and text.
    EXPECT_EQ(count(page, "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"flight\""), 1u);
    EXPECT_EQ(count(page, "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"days\""), 1u);
    EXPECT_NE(page.find("<title data-el=\"κατάρριψη 3:20 · Bf 109 F-4 → Spitfire " + htmlText(kHostile) +
                        "\">kill 3:20 · Bf 109 F-4 → Spitfire " + htmlText(kHostile) + "</title>"),
              std::string::npos);
    EXPECT_NE(page.find("<li><span class=\"crash\" data-el=\"συντριβή\">crash</span> 8:20 · Bf 109 F-4</li>"),
              std::string::npos);
    // Altitude drawn as one line; the tick without a speed breaks the speed line in two.
    EXPECT_EQ(count(page, "<polyline class=\"altitude\""), 1u);
    EXPECT_EQ(count(page, "<polyline class=\"speed\""), 2u);
    EXPECT_NE(page.find(">altitude up to 3000 m</text>"), std::string::npos);
    EXPECT_NE(page.find(">speed up to 1000 km/h</text>"), std::string::npos);
    EXPECT_NE(page.find(">10:00</text>"), std::string::npos);
    // Two months, newest first and open.
    EXPECT_EQ(count(page, "<details open><summary>2026-12 · <span data-el=\"1 μάχη\">1 battle</span>"), 1u);
    EXPECT_EQ(count(page, "<details><summary>2026-11 · "), 1u);
    EXPECT_NE(page.find("<button id=\"language\" type=\"button\">ΕΛ</button>"), std::string::npos);
}

// Every tag on the page is one the writer makes, and none has an event attribute: an outside
// text never opens an element or adds an attribute.
TEST(ReportPage, OutsideTextsNeverBecomeMarkup) {
    std::string page = reportPage(sample());
    // The page's own script is code, not markup: its comparisons are left out of the scan.
    const std::size_t script = page.find("<script>") + 8;
    page.erase(script, page.find("</script>") - script);
    const std::set<std::string> allowed = {
        "!DOCTYPE", "html",  "head",  "meta",  "title",    "style", "body", "header", "h1",   "h2", "button", "p",
        "section",  "table", "thead", "tbody", "tr",       "th",    "td",   "span",   "ul",   "li", "code",   "details",
        "summary",  "svg",   "path",  "text",  "polyline", "g",     "line", "circle", "rect", "ol", "script"};
    std::size_t tags = 0;
    for (std::size_t at = page.find('<'); at != std::string::npos; at = page.find('<', at + 1)) {
        const std::size_t end = page.find('>', at);
        ASSERT_NE(end, std::string::npos);
        std::string tag = page.substr(at + 1, end - at - 1);
        if (!tag.empty() && tag[0] == '/') tag.erase(0, 1);
        const std::string name = tag.substr(0, tag.find_first_of(" /"));
        EXPECT_TRUE(allowed.count(name)) << "unexpected tag <" << tag << ">";
        // Attribute names only: quoted values are escaped text.
        std::string names;
        bool quoted = false;
        for (char c : tag) {
            if (c == '"') quoted = !quoted;
            if (!quoted && c != '"') names += c;
        }
        EXPECT_FALSE(quoted) << "unclosed value in <" << tag << ">";
        EXPECT_EQ(names.find(" on"), std::string::npos) << "event attribute in <" << tag << ">";
        ++tags;
    }
    EXPECT_GT(tags, 100u);
    EXPECT_EQ(count(page, "<script"), 1u);
    EXPECT_EQ(page.find(kHostile), std::string::npos);
    EXPECT_EQ(page.find("http://"), page.find("http://www.w3.org/2000/svg"));  // no address but SVG's namespace
    EXPECT_EQ(page.find("https://"), std::string::npos);
}

TEST(ReportPage, PolicyAllowsExactlyThePagesOwnScriptAndStyle) {
    const std::string page = reportPage(sample());
    const std::string script = between(page, "<script>", "</script>");
    const std::string style = between(page, "<style>", "</style>");
    EXPECT_EQ(script, pageScript());
    EXPECT_EQ(style, pageStyle());
    EXPECT_EQ(between(page, "<meta http-equiv=\"Content-Security-Policy\" content=\"", "\">"),
              htmlText(pagePolicy(script, style)));
    EXPECT_EQ(page.find(" style=\""), std::string::npos);  // inline style attributes would be refused
}

TEST(ReportPage, SameBytesInPiecesAndAFailedWriteEndsThePage) {
    const history::memberHistory h = sample();
    const std::string whole = reportPage(h);
    EXPECT_EQ(whole, reportPage(h));

    // Many battles: the page comes in bounded pieces that join to the same bytes.
    history::memberHistory big = h;
    for (int i = 0; i < 600; ++i) {
        history::battleHistory more = h.scopes[0].battles[2];
        char session[17];
        std::snprintf(session, sizeof session, "%016x", 0x1000 + i);
        more.session = session;
        big.scopes[0].battles.push_back(more);
    }
    std::string joined;
    std::size_t pieces = 0;
    ASSERT_TRUE(writeReportPage(big, [&](std::string_view piece) -> Status {
                    EXPECT_LE(piece.size(), 256u * 1024u);
                    joined += piece;
                    ++pieces;
                    return {};
                }).ok());
    EXPECT_GT(pieces, 2u);
    EXPECT_EQ(joined, reportPage(big));
    EXPECT_EQ(count(joined, "<tr><td class=\"sid\">"), 603u);

    std::size_t calls = 0;
    Status failed = writeReportPage(big, [&](std::string_view) -> Status {
        ++calls;
        return Error("disk full");
    });
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().text(), "disk full");
    EXPECT_EQ(calls, 1u);
}

// A conflict keeps the original record beside the new one: still one row for the battle, each
// record's figures and differing states shown in it.
TEST(ReportPage, TheRecordsOfOneBattleShareItsRow) {
    history::memberHistory h = sample();
    std::vector<history::battleHistory>& battles = h.scopes[0].battles;
    history::battleHistory second = battles[1];
    second.kills = 7;
    second.kinds[1].state = evidenceState::notProduced;
    battles.insert(battles.begin() + 2, second);
    const std::string page = reportPage(h);
    EXPECT_EQ(count(page, "<tr><td class=\"sid\">"), 3u);
    EXPECT_EQ(count(page, "<td class=\"sid\">00000000000000b2</td>"), 1u);
    EXPECT_NE(page.find(">Victory · 2 records</td><td class=\"n\">3 / 1 · 7 / 1</td>"), std::string::npos);
    EXPECT_NE(page.find("\">pending / not yet</td>"), std::string::npos);
    EXPECT_EQ(count(page, "<details><summary>2026-11 · <span data-el=\"2 μάχες\">2 battles</span>"), 1u);
    // The summary counts the battle once.
    EXPECT_NE(page.find("<td class=\"n\">3</td>"), std::string::npos);
}

TEST(ReportPage, AnEmptyFolderSaysSo) {
    const std::string page = reportPage(history::memberHistory{});
    EXPECT_NE(page.find("No battles recorded yet."), std::string::npos);
    EXPECT_EQ(count(page, "<tr><td class=\"sid\">"), 0u);
    EXPECT_EQ(between(page, "<script>", "</script>"), pageScript());
}

// The drawings' coordinates are computed in floating point: the Windows build must write the
// same bytes as the native one. The native test leaves its page of the sample in the build
// folder; the Windows test, run after it, compares its own.
#ifdef _WIN32
TEST(ReportPage, TheWindowsBuildWritesTheNativeBytes) {
    const std::string native = testfix::wineName(CV_NATIVE_REPORT_SAMPLE);
    Result<std::string> expected = platform::readFile(native, 16 << 20);
    ASSERT_TRUE(expected.ok()) << native << ": " << expected.error().text() << " (run the native tests first)";
    EXPECT_TRUE(reportPage(sample()) == *expected) << "the sample page differs from the native build's";
}
#else
TEST(ReportPage, TheNativeBuildLeavesItsPageForTheWindowsBuild) {
    const std::string path = CV_REPORT_SAMPLE;
    ASSERT_TRUE(platform::createDirs(platform::parentDir(path)).ok());
    ASSERT_TRUE(
        platform::replaceWhole(platform::parentDir(path), platform::baseName(path), ".s-", ".tmp", reportPage(sample()))
            .ok());
}
#endif

}  // namespace
}  // namespace cv::report::page_test
