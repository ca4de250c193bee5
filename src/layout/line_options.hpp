// How the settings want chat lines laid out and painted, read from the
// settings here and nowhere else; lists and the user card take their keys and
// paint options from one such record made each frame.
#pragma once

#include "layout/layout.hpp"
#include "settings.hpp"

namespace wombly {

struct LineOptions {
    // The key of lines that may show their platform's tag (a split of
    // several sources), and of lines that never do (a split of one source,
    // the user card).
    LayoutKey layout;
    LayoutKey layout_without_tags;
    bool alternate_rows = false;
    bool separator_lines = false;
    bool pause_on_hover = false;

    static LineOptions from_settings(const Settings& settings);

    const LayoutKey& layout_for(bool several_sources) const { return several_sources ? layout : layout_without_tags; }
    // The options a split paints its rows with; the row's hover and mark are its own.
    LinePaintOptions list_paint() const;
};

// The user card's lines stand apart from the list's look: each under a
// separator, none on a shaded background.
LinePaintOptions user_card_paint(const LayoutKey& key);

// `key` with the platform tags left out.
LayoutKey without_platform_tags(LayoutKey key);

}  // namespace wombly
