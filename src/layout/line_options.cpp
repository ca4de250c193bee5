/*
 * Turns the settings into one LineOptions record: the layout key for lines that may show platform
 * tags, the same key with tags switched off, and the row-painting flags. `list_paint` and
 * `user_card_paint` then pass those flags to `MessageRow::paint`; the user card always draws
 * separators and never shades alternate rows.
 */
#include "layout/line_options.hpp"

namespace wombly {

LineOptions LineOptions::from_settings(const Settings& s) {
    LineOptions options;
    options.layout = LayoutKey{
        .font_size = s.font_size,
        .show_timestamps = s.show_timestamps,
        .timestamp_24h = s.timestamp_24h,
        .timestamp_seconds = s.timestamp_seconds,
        .show_badges = s.show_badges,
        .show_platform_tags = s.show_platform_tags,
        .bold_usernames = s.bold_usernames,
        .readable_colors = s.readable_colors,
        .compact_emotes = s.compact_emotes,
        .animate_emotes = s.animate_emotes,
    };
    // Built from the key just filled in, so the two keys differ only in `show_platform_tags`;
    // `layout_for` picks one by whether a split has several sources.
    options.layout_without_tags = without_platform_tags(options.layout);
    options.alternate_rows = s.alternate_rows;
    options.separator_lines = s.separator_lines;
    options.pause_on_hover = s.pause_on_hover;
    return options;
}

LinePaintOptions LineOptions::list_paint() const {
    LinePaintOptions paint;
    paint.alternate_rows = alternate_rows;
    paint.separator_lines = separator_lines;
    paint.animate_emotes = layout.animate_emotes;
    return paint;
}

LinePaintOptions user_card_paint(const LayoutKey& key) {
    LinePaintOptions paint;
    paint.alternate_rows = false;
    paint.separator_lines = true;
    paint.animate_emotes = key.animate_emotes;
    return paint;
}

LayoutKey without_platform_tags(LayoutKey key) {
    key.show_platform_tags = false;
    return key;
}

}  // namespace wombly
