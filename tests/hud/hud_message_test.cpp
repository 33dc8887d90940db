#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "collector/hud/hud_summary.h"

namespace cv::hud::hud_message_test {
namespace {

const std::string kZWSP = "\xE2\x80\x8B";  // U+200B, which some clients put inside HUD texts

TEST(HUDLabel, BytesWhiteSpaceAndControls) {
    struct Case {
        std::string label;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"Fighter A", true},
        {"A", true},
        {std::string(96, 'x'), true},
        {std::string(97, 'x'), false},
        {"", false},
        {" Fighter", false},
        {"Fighter ", false},
        {"\tFighter", false},
        {"Fight\ter", false},  // a tab inside is a control character
        {"Fight\x7F"
         "er",
         false},  // DEL
        {"Fight\xC2\x85"
         "er",
         false},  // NEL, a C1 control
        {"\xC2\xA0"
         "Fighter",
         false},                               // no-break space leading
        {"Fighter\xE3\x80\x80", false},        // ideographic space trailing
        {"Fighter\xE2\x80\xA8", false},        // line separator is white space
        {"Bf 109 G-6 \xE2\x98\x85", true},     // a star glyph
        {"\xD0\xAF\xD0\xBA-9\xD0\x9C", true},  // Cyrillic
        {"P-51D" + kZWSP, true},               // U+200B is a format character, not white space
        {kZWSP + "P-51D", true},
        {"Fw 190 (late)", true},
    };
    for (const Case& tc : cases) EXPECT_EQ(validHUDLabel(tc.label), tc.valid) << tc.label;
}

TEST(HUDParticipant, CutAtFirstSpaceParenthesis) {
    struct Case {
        std::string text;
        std::optional<std::pair<std::string, std::string>> parts;
    };
    const std::vector<Case> cases = {
        {"-TAG- Pilot (Fighter A (late))", {{"-TAG- Pilot", "Fighter A (late)"}}},
        {"Pilot (Fighter A)", {{"Pilot", "Fighter A"}}},
        {"=TAG= Pilot (Yak-3)", {{"=TAG= Pilot", "Yak-3"}}},
        {"[TAG] Pilot (Yak-3)", {{"[TAG] Pilot", "Yak-3"}}},
        {"^TAG^ Pilot (Yak-3)", {{"^TAG^ Pilot", "Yak-3"}}},
        {"Pilot (A) (B)", std::nullopt},  // label "A) (B": depth goes negative
        {"Pilot Fighter", std::nullopt},
        {" (Fighter)", std::nullopt},        // empty name
        {"Pi(lot (Fighter)", std::nullopt},  // "(" in the name
        {"Pi)lot (Fighter)", std::nullopt},
        {"Pi\nlot (Fighter)", std::nullopt},
        {"Pi\rlot (Fighter)", std::nullopt},
        {"Pilot (Fighter", std::nullopt},         // no closing parenthesis
        {"Pilot (Fighter))", std::nullopt},       // depth goes negative
        {"Pilot (Fighter (late)", std::nullopt},  // depth left open
        {"Pilot ()", std::nullopt},               // empty label
        {"Pilot ( Fighter)", std::nullopt},       // label with leading space
        {"Pilot (" + std::string(97, 'x') + ")", std::nullopt},
    };
    for (const Case& tc : cases) {
        const auto parts = hudParticipant(tc.text);
        ASSERT_EQ(parts.has_value(), tc.parts.has_value()) << tc.text;
        if (parts) {
            EXPECT_EQ(parts->name, tc.parts->first) << tc.text;
            EXPECT_EQ(parts->label, tc.parts->second) << tc.text;
        }
    }
}

TEST(HUDPlayerMatches, TagExactNicknameIgnoringCase) {
    struct Case {
        std::string name;
        std::string player;
        bool matches;
    };
    const std::vector<Case> cases = {
        {"-TAG- Pilot", "-TAG- pilot", true},
        {"-TAG- PILOT", "-TAG- Pilot", true},
        {"-TAG- Pilot", "-tag- Pilot", false},  // the tag is compared exactly
        {"-tag- Pilot", "-TAG- Pilot", false},
        {"Pilot", "-TAG- Pilot", false},  // the member's tag must be shown
        {"-TAG-  Pilot", "-TAG- Pilot", false},
        {"-TAG- Pilot", "Pilot", false},  // no tag configured: whole names compared
        {"Pilot", "pilot", true},
        {"Pilot", "Pilot2", false},
        // Other bracket styles are not member tags: the whole name is compared ignoring case.
        {"=TAG= Pilot", "=tag= pilot", true},
        {"[TAG] Pilot", "[tag] pilot", true},
        {"^TAG^ Pilot", "^tag^ PILOT", true},
        {"[TAG] Pilot", "Pilot", false},
        // Unicode case folding, and glyphs that are not letters.
        {"-TAG- \xC3\x89lise", "-TAG- \xC3\xA9lise", true},                                              // É / é
        {"\xD0\x9F\xD0\xB8\xD0\xBB\xD0\xBE\xD1\x82", "\xD0\xBF\xD0\xB8\xD0\xBB\xD0\xBE\xD1\x82", true},  // Пилот / пилот
        {"Pilot\xE2\x98\x85", "pilot\xE2\x98\x85", true},
        {"Pi" + kZWSP + "lot", "Pilot", false},  // U+200B is part of the name
        {"Pi" + kZWSP + "lot", "pi" + kZWSP + "LOT", true},
        {"-TAG_1- Pilot", "-TAG_1- pilot", true},
        {"-ABCDEFGHIJKLMNOPQ- Pilot", "-ABCDEFGHIJKLMNOPQ- pilot", true},  // 17 letters: not a tag, whole compare
        {"-ABCDEFGHIJKLMNOPQ- Pilot", "-abcdefghijklmnopq- pilot", true},
    };
    for (const Case& tc : cases)
        EXPECT_EQ(hudPlayerMatches(tc.name, tc.player), tc.matches) << tc.name << " / " << tc.player;
}

TEST(HUDTag, MemberTagPattern) {
    for (const char* tag : {"-ABC-", "-a_1-", "-A-", "-ABCDEFGHIJKLMNOP-"}) EXPECT_TRUE(memberHUDTag(tag)) << tag;
    for (const char* tag : {"ABC", "-A B-", "--", "-ABCDEFGHIJKLMNOPQ-", "=ABC=", "[ABC]", "-AB\xC3\x89-", "-ABC", ""}) {
        EXPECT_FALSE(memberHUDTag(tag)) << tag;
    }
}

TEST(PersonalHUD, KillsLossesCrashes) {
    struct Case {
        std::string msg;
        std::string player;
        std::optional<hudEvent> event;
    };
    const std::vector<Case> cases = {
        {"-TAG- Pilot (Fighter A) shot down Enemy (Fighter B)", "-TAG- pilot",
         hudEvent{7, "kill", "Fighter A", "Fighter B"}},
        {"-TAG- Pilot (Fighter A) shot down Enemy (Fighter B)", "-tag- Pilot", std::nullopt},
        {"Enemy (Fighter B) shot down -TAG- Pilot (Fighter A)", "-TAG- Pilot",
         hudEvent{7, "loss", "Fighter A", "Fighter B"}},
        {"-TAG- Pilot (Fighter A) has crashed.", "-TAG- Pilot", hudEvent{7, "crash", "Fighter A", ""}},
        {"Enemy (Fighter B) has crashed.", "-TAG- Pilot", std::nullopt},
        {"-TAG- Pilot (Fighter A (late)) shot down =SQ= Enemy (Bf 109 F-4)", "-TAG- Pilot",
         hudEvent{7, "kill", "Fighter A (late)", "Bf 109 F-4"}},
        {"[SQD] Ace (Spitfire Mk IX) shot down ^X^ Pilot (Yak-3)", "^x^ pilot",
         hudEvent{7, "loss", "Yak-3", "Spitfire Mk IX"}},
        {"Pilot\xE2\x98\x85 (La-7) shot down Enemy (Fw 190 A-5" + kZWSP + ")", "pilot\xE2\x98\x85",
         hudEvent{7, "kill", "La-7", "Fw 190 A-5" + kZWSP}},
        // The game shows the HUD name as its own; a zero-width space inside it is part of the name.
        {"Pi" + kZWSP + "lot (La-7) shot down Enemy (Fw 190)", "Pilot", std::nullopt},
        {"Pilot (A) shot down Enemy (B) shot down Other (C)", "Pilot", std::nullopt},
        {"Pilot (A) shot down Pilot (B)", "Pilot", std::nullopt},    // both sides match
        {"Other (A) shot down Enemy (B)", "Pilot", std::nullopt},    // neither does
        {"Pi(lot (A) shot down Enemy (B)", "Pi(lot", std::nullopt},  // "(" in the name part
        {"Pilot (A) shot down Enemy", "Pilot", std::nullopt},
        {"Pilot (A)  has crashed.", "Pilot", std::nullopt},
        {"Pilot (A) has crashed", "Pilot", std::nullopt},
        {"Pilot ( A) has crashed.", "Pilot", std::nullopt},  // invalid label
        {" has crashed.", "Pilot", std::nullopt},
        {"Pilot (A) shot down Enemy (B) has crashed.", "Pilot", std::nullopt},
        {"", "Pilot", std::nullopt},
    };
    for (const Case& tc : cases) {
        const auto event = parsePersonalHUDFor(7, tc.msg, tc.player);
        ASSERT_EQ(event.has_value(), tc.event.has_value()) << tc.msg;
        if (event) {
            EXPECT_EQ(*event, *tc.event) << tc.msg;
        }
    }
}

// Messages built from the grammar's forms with random names, labels and stray pieces: whatever
// the parsers yield must be a record that validity accepts, since the journal reader would
// otherwise hold the whole battle.
TEST(PersonalHUD, ParsersOnlyYieldValidRecords) {
    const std::vector<std::string> names = {"-TAG- Pilot", "Pilot", "pilot", "Enemy", "=X= Enemy", "Pi(lot", ""};
    const std::vector<std::string> labels = {
        "Yak-3",
        "A (late)",
        "A) (B",
        " A",
        "A ",
        "",
        "A\tB",
        "\xFF\xFE",
        "\xE2\x98\x85" + kZWSP,
        std::string(96, 'x'),
        std::string(97, 'x'),
        "A\xC2\x85",
        "(",
        "((x))",
    };
    const std::vector<std::string> joins = {" shot down ", " critically damaged ", " severely damaged ", " set afire ",
                                            " shot down x shot down "};
    const std::vector<std::string> ends = {
        " has crashed.",         " has achieved \"Eagle Eye\"",    " has achieved \"\"",
        " has achieved \" x\"",  " has delivered the final blow!", " has delivered the first strike!",
        " has achieved \"a\nb\""};
    const std::vector<std::string> stray = {"(", ")", " ", "\n", "\"", " (", "!"};
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    auto pick = [&state](const std::vector<std::string>& from) -> const std::string& {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return from[state % from.size()];
    };
    auto participant = [&] { return pick(names) + " (" + pick(labels) + ")"; };
    int personal = 0;
    int expanded = 0;
    for (int round = 0; round < 50000; ++round) {
        std::string msg = participant();
        msg += (round % 2 == 0) ? pick(joins) + participant() : pick(ends);
        if (round % 3 == 0) msg.insert(pick(stray).size() * 7 % (msg.size() + 1), pick(stray));
        for (const char* player : {"-TAG- Pilot", "Pilot"}) {
            if (auto event = parsePersonalHUDFor(1, msg, player)) {
                ++personal;
                hudTick tick = hudTickStatus("observed");
                tick.Events = {*event};
                ASSERT_TRUE(validHUDTick(&tick)) << msg;
            }
            if (auto event = parseExpandedHUDFor(1, msg, player)) {
                ++expanded;
                expandedHUDTick tick = expandedHUDStatus("observed");
                tick.Events = {*event};
                ASSERT_TRUE(validExpandedHUDTick(&tick)) << msg;
            }
        }
    }
    // Every form is reached often enough to mean something.
    EXPECT_GT(personal, 500);
    EXPECT_GT(expanded, 500);
}

}  // namespace
}  // namespace cv::hud::hud_message_test
