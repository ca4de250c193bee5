// A source whose connection is lost is marked in its split's header, in
// headless frames of the App: its name dimmed behind a warning mark from the
// status that says so until the one that says it is back, whatever comes
// between; a YouTube channel merely waiting to go live is not marked.
#include "app/app_fixture.hpp"
#include "support/view_fixture.hpp"

namespace wombly::test {
namespace {

const ImU32 WARNING_MARK = IM_COL32(240, 170, 40, 255);
const ImU32 DIMMED_NAME = IM_COL32(140, 140, 140, 255);

using LostConnection = AppTest;

TEST_F(LostConnection, TheHeaderMarksASourceFromItsLostConnectionUntilItIsBack) {
    const Source tw = twitch("alpha"), yt = youtube("@tube");
    start(settings_with({TabConfig{"", {SplitConfig{{tw}}, SplitConfig{{yt}}}}}));
    frame();
    // Each status as its worker posts it, and whether the source is marked after it.
    const struct {
        Source source;
        const char* text;
        bool live;
        SourceConnection connection;
        bool marked;
    } steps[] = {
        {tw, "Joining...", false, SourceConnection::Unchanged, false},
        {tw, "Connected", false, SourceConnection::Fine, false},
        {tw, "Disconnected: connection refused. Retrying in 2s", false, SourceConnection::Lost, true},
        {tw, "Reconnecting...", false, SourceConnection::Lost, true},
        {tw, "Joining...", false, SourceConnection::Unchanged, true},
        {tw, "Connected", false, SourceConnection::Fine, false},
        {yt, "Checking if live...", false, SourceConnection::Unchanged, false},
        {yt, "Offline. Checking again every minute.", false, SourceConnection::Fine, false},
        {yt, "Chat connection lost (HTTP 503)", false, SourceConnection::Lost, true},
        {yt, "Offline. Checking again every minute.", false, SourceConnection::Unchanged, true},
        {yt, "Checking if live...", false, SourceConnection::Unchanged, true},
        {yt, "Morning stream", true, SourceConnection::Fine, false},
    };
    // The header's half of the window of each split: the first split is the left one.
    const float half = ImGui::GetIO().DisplaySize.x / 2.0f;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.source.name + ": " + step.text);
        post_event(UiEvent::SourceStatus{step.source, step.text, step.live, step.connection});
        frame();
        const bool left = step.source == tw;
        const auto in_header = [&](ImU32 color) {
            for (const ImRect& r : testing_view::shapes_of_color(color))
                if (r.Min.y >= TAB_BAR_HEIGHT && r.Max.y <= TAB_BAR_HEIGHT + 28.0f && (r.Min.x < half) == left)
                    return true;
            return false;
        };
        EXPECT_EQ(in_header(WARNING_MARK), step.marked);
        EXPECT_EQ(in_header(DIMMED_NAME), step.marked);
        // The status stays in the header's tooltip as before.
        EXPECT_EQ(app->source_status.at(step.source).first, step.text);
    }
}

}  // namespace
}  // namespace wombly::test
