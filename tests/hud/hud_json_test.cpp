/*
 * Checks the JSON forms of the HUD records: each is encoded and compared byte for byte, then
 * parsed and decoded into a fresh record that must equal the one it came from. Two helpers unwrap
 * the results, so a failed parse or encoding is recorded as a test failure and the checks go on
 * with an empty value. The tables of bad input hold well-formed JSON, so the refusal has to come
 * from the decoders. Those report an error, while readExpandedHUDTick gives back a held_conflict
 * record instead.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json_strict.h"
#include "collector/hud/hud_expanded_json.h"
#include "collector/hud/hud_json.h"

namespace cv::hud {
namespace {

// The text must be well-formed JSON within the limit of 1 << 20 (1,048,576). One that is refused
// fails the test and yields a default Json, which the decoder then sees.
Json parse(const std::string& text) {
    auto value = parseStrictJson(text, 1 << 20);
    EXPECT_TRUE(value.ok()) << text;
    return value.ok() ? *value : Json();
}

std::string text(const Result<std::string>& r) {
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : std::string();
}

// Members that say nothing are left out: id_gap is written only when true, personal_events only
// when there are some, and the opponent label only when it is not empty, as for the crash. The
// bytes are compared exactly, so a change of member order or escaping fails here.
TEST(HUDTickJson, ExactBytesAndRoundTrip) {
    struct Case {
        hudTick tick;
        std::string json;
    };
    hudTick observed = hudTickStatus("observed");
    observed.Gap = true;
    // The literal is split before 190 because a hex escape takes in every hex digit that follows
    // it. The bytes E2 80 A8 are U+2028, which must come out escaped, as must the angle brackets
    // and the ampersand.
    observed.Events = {{41, "kill", "Yak-3 <late> & \"B\"", "Bf 109 F-4"}, {43, "crash", "Fw\xE2\x80\xA8" "190", ""}};
    // The Cyrillic letters and U+200B (E2 80 8B) stay raw UTF-8 in the JSON, unlike U+2028 above.
    hudTick zero = hudTickStatus("observed");
    zero.Events = {{1, "loss", "\xD0\xAF\xD0\xBA-9", "P-51D\xE2\x80\x8B"}};
    const std::vector<Case> cases = {
        {hudTickStatus("held_conflict"), R"({"status":"held_conflict"})"},
        {hudTickStatus("baseline"), R"({"status":"baseline"})"},
        {observed,
         R"({"status":"observed","id_gap":true,"personal_events":[)"
         R"({"id":41,"role":"kill","own_aircraft_hud_label":"Yak-3 \u003clate\u003e \u0026 \"B\"","opponent_aircraft_hud_label":"Bf 109 F-4"},)"
         R"({"id":43,"role":"crash","own_aircraft_hud_label":"Fw\u2028190"}]})"},
        {zero, "{\"status\":\"observed\",\"personal_events\":[{\"id\":1,\"role\":\"loss\",\"own_aircraft_hud_label\":"
               "\"\xD0\xAF\xD0\xBA-9\",\"opponent_aircraft_hud_label\":\"P-51D\xE2\x80\x8B\"}]}"},
    };
    for (const Case& tc : cases) {
        EXPECT_EQ(text(hudTickJson(tc.tick)), tc.json);
        hudTick back;
        ASSERT_TRUE(decodeHUDTick(parse(tc.json), back).ok()) << tc.json;
        hudTick expected = tc.tick;
        expected.expanded.reset();  // in memory only
        EXPECT_EQ(back, expected) << tc.json;
    }
}

// Optional members may be null or hold their default, but an unknown member is refused at either
// level, as are a missing status and a missing own label. An id must be written as an integer: 1e3
// is refused although its value is 1000.
TEST(HUDTickJson, StrictDecoding) {
    struct Case {
        std::string json;
        bool ok;
    };
    const std::vector<Case> cases = {
        {R"({"status":"baseline","id_gap":false})", true},
        {R"({"status":"baseline","id_gap":null,"personal_events":null})", true},
        {R"({"status":"observed","personal_events":[]})", true},
        {R"({"status":"observed","personal_events":[{"id":1,"role":"crash","own_aircraft_hud_label":"A","opponent_aircraft_hud_label":null}]})", true},
        {R"({"status":"baseline","extra":1})", false},
        {R"({})", false},
        {R"({"status":7})", false},
        {R"({"status":"observed","id_gap":"yes"})", false},
        {R"({"status":"observed","personal_events":{}})", false},
        {R"({"status":"observed","personal_events":[{"id":1.5,"role":"kill","own_aircraft_hud_label":"A"}]})", false},
        {R"({"status":"observed","personal_events":[{"id":1e3,"role":"kill","own_aircraft_hud_label":"A"}]})", false},
        {R"({"status":"observed","personal_events":[{"id":1,"role":"kill"}]})", false},
        {R"({"status":"observed","personal_events":[{"id":1,"role":"kill","own_aircraft_hud_label":"A","x":0}]})", false},
        {R"({"status":"observed","personal_events":[5]})", false},
        {R"([])", false},
    };
    for (const Case& tc : cases) {
        hudTick t;
        EXPECT_EQ(decodeHUDTick(parse(tc.json), t).ok(), tc.ok) << tc.json;
    }
}

// The target label and the honor label are each left out when empty, so the fire message shows
// only the first and the honor only the second.
TEST(ExpandedHUDTickJson, ExactBytesAndRoundTrip) {
    expandedHUDTick t = expandedHUDStatus("observed");
    t.Gap = true;
    t.Events = {{3, "dealt_fire_messages", "Yak-3", "Ju 87 <D>", ""}, {4, "honor", "Yak-3", "", "Eagle & Eye"}};
    const std::string json =
        R"({"status":"observed","id_gap":true,"messages":[)"
        R"({"id":3,"category":"dealt_fire_messages","own_aircraft_hud_label":"Yak-3","target_aircraft_hud_label":"Ju 87 \u003cD\u003e"},)"
        R"({"id":4,"category":"honor","own_aircraft_hud_label":"Yak-3","honor_label":"Eagle \u0026 Eye"}]})";
    EXPECT_EQ(text(expandedHUDTickJson(t)), json);
    expandedHUDTick back;
    ASSERT_TRUE(decodeExpandedHUDTick(parse(json), back).ok());
    EXPECT_EQ(back, t);
    EXPECT_EQ(readExpandedHUDTick(parse(json)), t);
    EXPECT_EQ(text(expandedHUDTickJson(expandedHUDStatus("held_conflict"))), R"({"status":"held_conflict"})");
}

// Whatever cannot be decoded, or decodes into an invalid record, is read as held_conflict, so the
// caller gets a record for each of these inputs.
TEST(ExpandedHUDTickJson, ReadingNeverFails) {
    const expandedHUDTick held = expandedHUDStatus("held_conflict");
    struct Case {
        std::string json;
        expandedHUDTick read;
    };
    // The refusals differ in kind: dealt_fire lacks the _messages ending of the category used
    // above, an honor may not carry a target label, and partial is not an accepted status.
    const std::vector<Case> cases = {
        {R"({"status":"baseline"})", expandedHUDStatus("baseline")},
        {R"({"status":"baseline","unknown":1})", held},
        {R"({"status":"observed","messages":[{"id":1,"category":"dealt_fire","own_aircraft_hud_label":"A","target_aircraft_hud_label":"B"}]})", held},
        {R"({"status":"observed","messages":[{"id":1,"category":"honor","own_aircraft_hud_label":"A","target_aircraft_hud_label":"B","honor_label":"H"}]})", held},
        {R"({"status":"baseline","id_gap":true})", held},  // decodes, but is not valid
        {R"({"status":"partial"})", held},
        {R"(5)", held},
        {R"("observed")", held},
        {R"({"status":"observed","messages":"none"})", held},
    };
    for (const Case& tc : cases) EXPECT_EQ(readExpandedHUDTick(parse(tc.json)), tc.read) << tc.json;
}

// Unlike the ticks, a link writes its counters even at zero. Kills and Losses can also be unset:
// partial sets Losses to 0 and gets 0, while unavailable leaves both unset and gets null. Empty
// label lists are left out, and so is an empty unit_id_candidate, as for La-7.
TEST(HUDLinkJson, ExactBytesAndRoundTrip) {
    hudLink partial;
    partial.Status = "partial_local_observation";
    partial.Polls = 12;
    partial.Missing = 2;
    partial.IDGap = true;
    partial.Kills = 2;
    partial.Losses = 0;
    partial.ReplayKills = 2;
    partial.ReplayLosses = 1;
    partial.Units = {{"La-7", "", 1, 0}, {"Yak-3", "yak-3", 1, 0}};
    partial.Targets = {{"Bf 109 F-4", 2}};
    hudLink unavailable;
    unavailable.Status = "unavailable";
    unavailable.Missing = 40;
    unavailable.ReplayKills = 3;
    struct Case {
        hudLink link;
        std::string json;
    };
    const std::vector<Case> cases = {
        {partial,
         R"({"status":"partial_local_observation","usable_polls":12,"missing_or_baseline_ticks":2,"id_gap":true,)"
         R"("observed_kills":2,"observed_losses":0,"replay_kills":2,"replay_losses":1,"aircraft_labels":[)"
         R"({"hud_label":"La-7","observed_kills":1,"observed_losses":0},)"
         R"({"hud_label":"Yak-3","unit_id_candidate":"yak-3","observed_kills":1,"observed_losses":0}],)"
         R"("target_labels":[{"hud_label":"Bf 109 F-4","observed_kills":2}]})"},
        {unavailable,
         R"({"status":"unavailable","usable_polls":0,"missing_or_baseline_ticks":40,"id_gap":false,)"
         R"("observed_kills":null,"observed_losses":null,"replay_kills":3,"replay_losses":0})"},
    };
    for (const Case& tc : cases) {
        EXPECT_EQ(text(hudLinkJson(tc.link)), tc.json);
        hudLink back;
        ASSERT_TRUE(decodeHUDLink(parse(tc.json), back).ok()) << tc.json;
        EXPECT_EQ(back, tc.link);
    }
    hudLink back;
    EXPECT_FALSE(decodeHUDLink(parse(R"({"status":"unavailable","usable_polls":0,"missing_or_baseline_ticks":0,)"
                                     R"("id_gap":false,"observed_kills":null,"replay_kills":0,"replay_losses":0})"),
                               back)
                     .ok());  // "observed_losses" is always written
    // The aircraft entry lacks observed_losses, and one incomplete list entry is enough to refuse
    // the whole link.
    EXPECT_FALSE(decodeHUDLink(parse(R"({"status":"unavailable","usable_polls":0,"missing_or_baseline_ticks":0,)"
                                     R"("id_gap":false,"observed_kills":null,"observed_losses":null,"replay_kills":0,)"
                                     R"("replay_losses":0,"aircraft_labels":[{"hud_label":"A","observed_kills":0}]})"),
                               back)
                     .ok());
}

TEST(ExpandedHUDLinkJson, ExactBytesAndRoundTrip) {
    expandedHUDLink link = expandedHUDLinkStatus("partial_local_observation");
    link.Polls = 5;
    link.Missing = 1;
    // Only two of the six counts are set; the other four must still be written, as 0.
    link.Counts["received_fire_messages"] = 1;
    link.Counts["dealt_critical_damage_messages"] = 2;
    // The keys are written in byte order, so "Eagle Eye" comes before "final blow" (E is 0x45, f
    // is 0x66) whatever the order here. These two honors also make up the honor count of 2 given
    // to La-7.
    link.Honors = {{"final blow", 1}, {"Eagle Eye", 1}};
    link.Units = {{"La-7", "", {{"received_fire_messages", 1}, {"honor", 2}}},
                  {"Yak-3", "", {{"dealt_critical_damage_messages", 2}}}};
    const std::string json =
        R"({"status":"partial_local_observation","usable_polls":5,"missing_or_baseline_ticks":1,"id_gap":false,)"
        R"("counts":{"dealt_critical_damage_messages":2,"dealt_fire_messages":0,"dealt_severe_damage_messages":0,)"
        R"("received_critical_damage_messages":0,"received_fire_messages":1,"received_severe_damage_messages":0},)"
        R"("honor_messages":{"Eagle Eye":1,"final blow":1},"aircraft_labels":[)"
        R"({"hud_label":"La-7","message_counts":{"honor":2,"received_fire_messages":1}},)"
        R"({"hud_label":"Yak-3","message_counts":{"dealt_critical_damage_messages":2}}],)"
        R"("complete_event_coverage":false})";
    EXPECT_EQ(text(expandedHUDLinkJson(link)), json);
    expandedHUDLink back;
    ASSERT_TRUE(decodeExpandedHUDLink(parse(json), back).ok());
    EXPECT_EQ(back, link);
    // A link with nothing counted still writes the six zeros and an empty honor_messages object,
    // while the empty aircraft_labels list is left out.
    EXPECT_EQ(text(expandedHUDLinkJson(expandedHUDLinkStatus("held_conflict"))),
              R"({"status":"held_conflict","usable_polls":0,"missing_or_baseline_ticks":0,"id_gap":false,)"
              R"("counts":{"dealt_critical_damage_messages":0,"dealt_fire_messages":0,"dealt_severe_damage_messages":0,)"
              R"("received_critical_damage_messages":0,"received_fire_messages":0,"received_severe_damage_messages":0},)"
              R"("honor_messages":{},"complete_event_coverage":false})");
    // The plain mode leaves < > & as they are (request bodies).
    expandedHUDLink honors = expandedHUDLinkStatus("partial_local_observation");
    honors.Honors = {{"<A&B>", 1}};
    // Looks only for the honor's own fragment; with the escapes seen in the tick tests this search
    // would find nothing.
    EXPECT_NE(text(expandedHUDLinkJson(honors, JsonEscaping::plain)).find(R"("<A&B>":1)"), std::string::npos);
    EXPECT_FALSE(decodeExpandedHUDLink(parse(R"({"status":"unavailable","usable_polls":0,"missing_or_baseline_ticks":0,)"
                                             R"("id_gap":false,"counts":{"x":1.5},"honor_messages":{},)"
                                             R"("complete_event_coverage":false})"),
                                       back)
                     .ok());
}

}  // namespace
}  // namespace cv::hud
