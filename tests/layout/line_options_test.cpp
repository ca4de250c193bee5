/*
 * Checks how LineOptions::from_settings turns Settings into two layout keys and a set of paint
 * flags, and how each list picks its key and paint options. Every layout setting goes into both
 * layout and layout_without_tags, except show_platform_tags, which only layout takes, so the
 * second key stays untagged. alternate_rows, separator_lines and pause_on_hover land on
 * LineOptions itself. layout_for chooses between the two keys, list_paint builds the list's paint
 * options, and user_card_paint builds the card's from a key.
 */
#include "layout/line_options.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace wombly {
namespace {

// Each setting reaches its own field and no other: one changed at a time
// from the defaults changes exactly the field it names.
TEST(LineOptions, EachSettingReachesItsOwnField) {
    // Each case pairs a change to one setting with the edit that same change should make to the
    // options built from the defaults.
    struct Case {
        const char* setting;
        std::function<void(Settings&)> change;
        std::function<void(LineOptions&)> expect;
    };
    // Builds an expectation that sets one LayoutKey member, through a member pointer, to the same
    // value in both keys.
    const auto both_keys = [](auto field, auto value) {
        return [field, value](LineOptions& o) {
            o.layout.*field = value;
            o.layout_without_tags.*field = value;
        };
    };
    const Settings defaults = Settings::default_settings();
    const Case cases[] = {
        {"font_size", [](Settings& s) { s.font_size = 21.5f; }, both_keys(&LayoutKey::font_size, 21.5f)},
        {"show_timestamps", [&](Settings& s) { s.show_timestamps = !defaults.show_timestamps; },
         both_keys(&LayoutKey::show_timestamps, !defaults.show_timestamps)},
        {"timestamp_24h", [&](Settings& s) { s.timestamp_24h = !defaults.timestamp_24h; },
         both_keys(&LayoutKey::timestamp_24h, !defaults.timestamp_24h)},
        {"timestamp_seconds", [&](Settings& s) { s.timestamp_seconds = !defaults.timestamp_seconds; },
         both_keys(&LayoutKey::timestamp_seconds, !defaults.timestamp_seconds)},
        {"show_badges", [&](Settings& s) { s.show_badges = !defaults.show_badges; },
         both_keys(&LayoutKey::show_badges, !defaults.show_badges)},
        {"show_platform_tags", [&](Settings& s) { s.show_platform_tags = !defaults.show_platform_tags; },
         [&](LineOptions& o) { o.layout.show_platform_tags = !defaults.show_platform_tags; }},
        {"bold_usernames", [&](Settings& s) { s.bold_usernames = !defaults.bold_usernames; },
         both_keys(&LayoutKey::bold_usernames, !defaults.bold_usernames)},
        {"readable_colors", [&](Settings& s) { s.readable_colors = !defaults.readable_colors; },
         both_keys(&LayoutKey::readable_colors, !defaults.readable_colors)},
        {"compact_emotes", [&](Settings& s) { s.compact_emotes = !defaults.compact_emotes; },
         both_keys(&LayoutKey::compact_emotes, !defaults.compact_emotes)},
        {"animate_emotes", [&](Settings& s) { s.animate_emotes = !defaults.animate_emotes; },
         both_keys(&LayoutKey::animate_emotes, !defaults.animate_emotes)},
        {"alternate_rows", [&](Settings& s) { s.alternate_rows = !defaults.alternate_rows; },
         [&](LineOptions& o) { o.alternate_rows = !defaults.alternate_rows; }},
        {"separator_lines", [&](Settings& s) { s.separator_lines = !defaults.separator_lines; },
         [&](LineOptions& o) { o.separator_lines = !defaults.separator_lines; }},
        {"pause_on_hover", [&](Settings& s) { s.pause_on_hover = !defaults.pause_on_hover; },
         [&](LineOptions& o) { o.pause_on_hover = !defaults.pause_on_hover; }},
    };
    // The options built from the defaults are the baseline, and layout_without_tags has tags off
    // even there.
    const LineOptions base = LineOptions::from_settings(defaults);
    EXPECT_FALSE(base.layout_without_tags.show_platform_tags);
    // Flipping one setting and comparing all five parts catches a setting that misses its field as
    // well as one that leaks into another.
    for (const Case& c : cases) {
        Settings changed = defaults;
        c.change(changed);
        LineOptions expected = base;
        c.expect(expected);
        const LineOptions got = LineOptions::from_settings(changed);
        EXPECT_EQ(got.layout, expected.layout) << c.setting;
        EXPECT_EQ(got.layout_without_tags, expected.layout_without_tags) << c.setting;
        EXPECT_EQ(got.alternate_rows, expected.alternate_rows) << c.setting;
        EXPECT_EQ(got.separator_lines, expected.separator_lines) << c.setting;
        EXPECT_EQ(got.pause_on_hover, expected.pause_on_hover) << c.setting;
    }
}

// A split of several sources may tag its lines; one of a single source and
// the user card never do; the card paints each line under a separator on
// the plain background, whatever the list's settings say.
TEST(LineOptions, KeysAndPaintOptionsOfEachList) {
    Settings s = Settings::default_settings();
    s.show_platform_tags = true;
    s.alternate_rows = true;
    s.separator_lines = false;
    s.animate_emotes = false;
    const LineOptions o = LineOptions::from_settings(s);
    // layout_for(true) gives the tagged key used for several sources; layout_for(false) gives the
    // one without tags.
    EXPECT_TRUE(o.layout_for(true).show_platform_tags);
    EXPECT_FALSE(o.layout_for(false).show_platform_tags);

    const LinePaintOptions list = o.list_paint();
    EXPECT_TRUE(list.alternate_rows);
    EXPECT_FALSE(list.separator_lines);
    EXPECT_FALSE(list.animate_emotes);
    // The list's paint options start with no hovered item and no highlight.
    EXPECT_FALSE(list.hovered_item);
    EXPECT_FALSE(list.highlighted);

    // The card ignores the true alternate_rows and false separator_lines from settings. Its false
    // animate_emotes matches the value carried by the key it receives.
    const LinePaintOptions card = user_card_paint(o.layout_without_tags);
    EXPECT_FALSE(card.alternate_rows);
    EXPECT_TRUE(card.separator_lines);
    EXPECT_FALSE(card.animate_emotes);
    EXPECT_FALSE(card.highlighted);
}

}  // namespace
}  // namespace wombly
