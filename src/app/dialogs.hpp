// The two small windows that shape the tab layout: the sources dialog (what
// a split shows) and the rename dialog (a tab's title). The App holds their
// state and acts on their OK; the bodies only draw and edit the texts.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "model.hpp"

namespace wombly {

// What the sources dialog does on OK. Indices are taken when it opens.
struct DialogTarget {
    struct NewTab {};
    struct AddSplit {
        size_t tab = 0;
    };
    struct ReplaceSplit {
        size_t tab = 0;
        size_t split = 0;
    };
    std::variant<NewTab, AddSplit, ReplaceSplit> value;
};

struct SourcesDialog {
    DialogTarget target;
    std::string twitch_text;
    std::string youtube_text;
    bool focus_pending = true;  // the Twitch field takes the focus in the next frame
};

struct RenameDialog {
    size_t tab = 0;
    std::string text;
};

// The two dialogs while they are open.
struct TabDialogs {
    std::optional<SourcesDialog> sources;
    std::optional<RenameDialog> rename_tab;

    // `shown`: the sources of the split the dialog replaces, filled into its
    // fields; null for a new split or tab.
    void open_sources(DialogTarget target, const std::vector<Source>* shown);
    void open_rename(size_t tab, std::string title);
};

inline constexpr const char* SOURCES_TITLE_CHANGE = "Change channels";
inline constexpr const char* SOURCES_TITLE_ADD = "Add channels";
inline constexpr const char* RENAME_TITLE = "Rename tab";

// The sources typed in the two fields, Twitch first; adjacent repeats are dropped.
std::vector<Source> dialog_sources(std::string_view twitch_text, std::string_view youtube_text);

// One Twitch part as typed (a name, "#name" or a channel link) as a channel login;
// empty when nothing of a name is left.
std::string twitch_channel_from_text(std::string_view part);

// Window bodies; `ok` is set when the user confirms.
void sources_dialog_ui(std::string& twitch_text, std::string& youtube_text, bool& focus_pending, bool& ok);
void sources_dialog_ok_row_ui(bool& ok);
void rename_tab_dialog_ui(std::string& text, bool& ok);

}  // namespace wombly
