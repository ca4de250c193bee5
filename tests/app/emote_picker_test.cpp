// The emote picker: its sections from the Store, the query, the grid's
// columns and tile sizes, hovering and picking drawn in a headless context,
// and the App's ways of opening it and inserting the picked code.
#include <gtest/gtest.h>

#include "app/app_fixture.hpp"
#include "app/emote_picker.hpp"
#include "base/text.hpp"
#include "support/view_fixture.hpp"

namespace wombly {
namespace {

using namespace testing_view;

Emote emote(std::string name, std::string url, EmoteProvider provider = EmoteProvider::BetterTTV, float scale = 1.0f) {
    Emote e;
    e.name = std::move(name);
    e.url = make_shared_text(std::move(url));
    e.provider = provider;
    e.scale = scale;
    return e;
}

EmoteMap emote_map(std::initializer_list<Emote> emotes) {
    EmoteMap out;
    for (const Emote& e : emotes) out.emplace(e.name, make_emote(e));
    return out;
}

std::vector<std::string> titles(const std::vector<EmoteSection>& sections) {
    std::vector<std::string> out;
    for (const EmoteSection& s : sections) out.push_back(s.title);
    return out;
}

std::vector<std::string> names(const EmoteSection& section, const std::vector<size_t>& indices) {
    std::vector<std::string> out;
    for (size_t i : indices) out.push_back(section.emotes[i].name);
    return out;
}

TEST(EmoteSections, ChannelOnlyWithEmotesSeenOnlyWhenAnyGlobalAlways) {
    StorePtr store = make_store(std::nullopt, false);
    EXPECT_EQ(titles(emote_sections(*store, "chan")), std::vector<std::string>{"Global"});

    (void)store->seen_twitch_emote("Kappa", "k", 1.0f);
    store->set_channel_emotes("chan", {});  // loaded, but nothing in it
    store->set_channel_emotes("other", emote_map({emote("OtherEmote", "o")}));
    EXPECT_EQ(titles(emote_sections(*store, "chan")),
              (std::vector<std::string>{"Twitch emotes seen in chat", "Global"}));

    store->set_channel_emotes("chan", emote_map({emote("catJAM", "c", EmoteProvider::SevenTV)}));
    store->merge_global_emotes(emote_map({emote("LUL", "l", EmoteProvider::Twitch)}));
    const auto sections = emote_sections(*store, "chan");
    EXPECT_EQ(titles(sections), (std::vector<std::string>{"#chan", "Twitch emotes seen in chat", "Global"}));
    EXPECT_EQ(sections[0].emotes.at(0).name, "catJAM");
}

TEST(EmoteSections, SortedByLowerCasedNameAndMatchedByLowerCasedQuery) {
    const EmoteSection s = make_emote_section(
        "Global", emote_map({emote("kappapride", "1"), emote("Zebra", "2"), emote("Kappa", "3"), emote("apple", "4"),
                             emote("ÄrgerEmote", "5")}));
    EXPECT_EQ(names(s, emote_matches(s, "")),
              (std::vector<std::string>{"apple", "Kappa", "kappapride", "Zebra", "ÄrgerEmote"}));
    struct Case {
        std::string search;
        std::vector<std::string> expected;
    };
    for (const Case& c : std::vector<Case>{
             {"KAP", {"Kappa", "kappapride"}},
             {"pRiDe", {"kappapride"}},
             {"ärger", {"ÄrgerEmote"}},
             {"ÄRGER", {"ÄrgerEmote"}},
             {"nothing", {}},
         }) {
        EXPECT_EQ(names(s, emote_matches(s, unicode_lower(c.search))), c.expected) << c.search;
    }
}

TEST(EmoteGrid, ColumnsAndTileImageSizes) {
    EXPECT_EQ(emote_grid_columns(100.0f), 2u);
    EXPECT_EQ(emote_grid_columns(20.0f), 1u);
    EXPECT_EQ(emote_grid_columns(0.0f), 1u);
    EXPECT_EQ(emote_grid_columns(360.0f), 10u);
    struct Case {
        float w, h, scale, out_w, out_h;
    };
    for (const Case& c : std::vector<Case>{
             {112, 112, 1, 30, 30},  // shrunk to the 30-point box
             {28, 28, 2, 28, 28},    // capped at twice its 1x size of 14
             {200, 100, 1, 30, 15},
             {10, 10, 1, 20, 20},    // a small 1x image is at most doubled
             {56, 56, 4, 28, 28},    // scales above 2 are capped too
         }) {
        const ImVec2 size = emote_tile_image_size(c.w, c.h, c.scale);
        EXPECT_FLOAT_EQ(size.x, c.out_w) << c.w << "x" << c.h << " scale " << c.scale;
        EXPECT_FLOAT_EQ(size.y, c.out_h) << c.w << "x" << c.h << " scale " << c.scale;
    }
}

// The picker body drawn in a window of its own on a headless context.
class PickerUi : public ::testing::Test {
protected:
    HeadlessGui gui{{800.0f, 600.0f}};
    TestImages images;
    RecordingRepainter repaint;
    EmotePicker picker;
    ImVec2 window_pos{10.0f, 10.0f};
    float window_width = 200.0f;

    std::optional<std::string> frame(ImVec2 mouse = {-FLT_MAX, -FLT_MAX}, bool down = false, double time = 0.0) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = mouse;
        io.MouseDown[0] = down;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(window_pos);
        ImGui::SetNextWindowSize(ImVec2(window_width, 400.0f));
        std::optional<std::string> picked;
        ImGui::Begin("picker", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
        emote_picker_ui(picker, *images.cache, true, time, &repaint, picked);
        ImGui::End();
        ImGui::Render();
        return picked;
    }
    // Textures drawn this frame with their boxes, by texture number.
    std::vector<std::pair<TextureId, ImRect>> tiles() {
        std::vector<std::pair<TextureId, ImRect>> out;
        for (const DrawnImage& d : drawn_images())
            out.emplace_back(static_cast<TextureId>(reinterpret_cast<uintptr_t>(d.texture)), d.box);
        return out;
    }
};

TEST_F(PickerUi, TilesSizedCentredInRowsAndOnlyForMatchingSections) {
    images.ready("big", 112, 112, {21});
    images.ready("hires", 28, 28, {22});
    images.ready("wide", 200, 100, {23});
    images.failed("failed");
    picker.sections.push_back(make_emote_section(
        "#chan", emote_map({emote("Big", "big"), emote("Hires", "hires", EmoteProvider::SevenTV, 2.0f), emote("Wide", "wide"),
                            emote("Pending", "not-loaded"), emote("Zgone", "failed")})));
    picker.sections.push_back(make_emote_section("Global", emote_map({emote("Kappa", "big", EmoteProvider::Twitch)})));
    window_width = 100.0f + 2.0f * ImGui::GetStyle().WindowPadding.x;  // 2 columns of 36
    frame();
    frame();

    auto drawn = tiles();
    ASSERT_EQ(drawn.size(), 4u);  // pending and failed images draw nothing
    // Sorted: Big, Hires | Pending, Wide | Zgone; then the global Kappa.
    EXPECT_EQ(drawn[0].first, 21u);
    EXPECT_EQ(drawn[3].first, 21u);
    const ImRect big = drawn[0].second, hires = drawn[1].second, wide = drawn[2].second, kappa = drawn[3].second;
    EXPECT_FLOAT_EQ(big.GetWidth(), 30.0f);
    EXPECT_FLOAT_EQ(hires.GetWidth(), 28.0f);
    EXPECT_FLOAT_EQ(wide.GetWidth(), 30.0f);
    EXPECT_FLOAT_EQ(wide.GetHeight(), 15.0f);
    // Two tiles a row, 36 points apart, each image centred in its tile.
    EXPECT_FLOAT_EQ(hires.GetCenter().x, big.GetCenter().x + 36.0f);
    EXPECT_FLOAT_EQ(hires.GetCenter().y, big.GetCenter().y);
    EXPECT_FLOAT_EQ(wide.GetCenter().x, hires.GetCenter().x);
    EXPECT_FLOAT_EQ(wide.GetCenter().y, big.GetCenter().y + 36.0f);
    EXPECT_GT(kappa.Min.y, wide.Max.y + 36.0f + 12.0f);  // below Zgone's row and the next header

    // A query typed in capitals matches only the global Kappa: the first
    // section goes, header and all, and Kappa moves up into its place.
    ImGui::GetIO().AddInputCharactersUTF8("KAPPA");
    frame();
    frame();
    EXPECT_EQ(picker.search, "KAPPA");
    drawn = tiles();
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_FLOAT_EQ(drawn[0].second.GetCenter().y, big.GetCenter().y);
    ImGui::GetIO().AddInputCharactersUTF8("z");
    frame();
    EXPECT_TRUE(tiles().empty());
}

TEST_F(PickerUi, AnAnimatedTileStandsStillUntilHoveredAndAClickPicksItsCode) {
    // Frames 10 and 11, 100 ms each: at 0.15 s the second frame is due.
    images.ready("anim", 28, 28, {10, 11}, {100, 200});
    picker.sections.push_back(make_emote_section("Global", emote_map({emote("catJAM", "anim", EmoteProvider::SevenTV)})));
    frame({}, false, 0.15);
    frame({}, false, 0.15);
    auto drawn = tiles();
    ASSERT_EQ(drawn.size(), 1u);
    const ImRect box = drawn[0].second;
    EXPECT_EQ(drawn[0].first, 10u);
    EXPECT_TRUE(repaint.delays.empty());

    frame(box.GetCenter(), false, 0.15);
    frame(box.GetCenter(), false, 0.15);
    drawn = tiles();
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].first, 11u);
    EXPECT_FALSE(repaint.delays.empty());
    const auto hover = bounds_of_color(to_imgui(EMOTE_TILE_HOVER));
    ASSERT_TRUE(hover);
    EXPECT_NEAR(hover->GetWidth(), 36.0f, 1.5f);  // inner edge of the anti-aliased fill
    EXPECT_NEAR(hover->GetCenter().x, box.GetCenter().x, 0.5f);

    EXPECT_FALSE(frame(box.GetCenter(), true));
    EXPECT_EQ(frame(box.GetCenter(), false), std::optional<std::string>("catJAM"));
}

// ---- The App's picker window.

using test::AppTest;
using test::ESCAPE_KEY;
using test::twitch;
using test::youtube;

class AppPicker : public AppTest {
protected:
    App& start_splits() {
        App& a = start(test::settings_with({TabConfig{
            "", {SplitConfig{{twitch("alpha")}}, SplitConfig{{youtube("@show")}},
                 SplitConfig{{youtube("@other"), twitch("beta")}}}}}));
        ImGui::GetIO().KeyMap[ImGuiKey_Escape] = ESCAPE_KEY;
        (void)a.store->seen_twitch_emote("Kappa", "https://img.test/kappa", 1.0f);
        auto img = std::make_shared<LoadedImage>();
        img->frames = {5};
        img->frame_ends_ms = {0};
        img->size = {28, 28};
        a.images->store_ready(make_shared_text("https://img.test/kappa"), img);
        frame();
        return a;
    }
    void toggle(size_t index) {
        app->apply_split_actions(0, {{index, SplitAction{SplitAction::ToggleEmotePicker{}}}});
    }
    // The one tile of the picker: where its image was drawn.
    ImVec2 kappa_tile() {
        frame();
        frame();
        for (const DrawnImage& d : drawn_images())
            if (d.texture == as_texture(5)) return d.box.GetCenter();
        ADD_FAILURE() << "the picker drew no tile";
        return {};
    }
};

TEST_F(AppPicker, CtrlEAndTheEmoteButtonOpenAndCloseItForTwitchSplitsOnly) {
    start_splits();
    press('E');
    ASSERT_TRUE(app->emote_picker);
    EXPECT_EQ(app->emote_picker->channel, "alpha");
    EXPECT_EQ(app->emote_picker->split, app->tabs[0].splits[0].id);
    EXPECT_EQ(titles(app->emote_picker->sections), (std::vector<std::string>{"Twitch emotes seen in chat", "Global"}));
    press('E');
    EXPECT_FALSE(app->emote_picker);

    app->focused_split = 1;  // YouTube only
    press('E');
    EXPECT_FALSE(app->emote_picker);
    toggle(1);
    EXPECT_FALSE(app->emote_picker);

    toggle(0);
    ASSERT_TRUE(app->emote_picker);
    toggle(2);  // another split: the picker moves there, to its first Twitch source
    ASSERT_TRUE(app->emote_picker);
    EXPECT_EQ(app->emote_picker->channel, "beta");
    toggle(2);
    EXPECT_FALSE(app->emote_picker);

    toggle(0);
    frame();
    press(ESCAPE_KEY, false);
    EXPECT_FALSE(app->emote_picker);

    // The emote button of the first split's input row (its idle face is grey),
    // twice: open, then closed.
    std::optional<ImRect> face;
    for (const ImRect& r : shapes_of_color(IM_COL32(150, 150, 150, 255))) {
        if (r.Min.y < 600.0f - INPUT_ROW_HEIGHT || r.Max.x > 300.0f) continue;
        if (!face) face = r;
        else face->Add(r);
    }
    ASSERT_TRUE(face);
    click(face->GetCenter());
    ASSERT_TRUE(app->emote_picker);
    EXPECT_EQ(app->emote_picker->split, app->tabs[0].splits[0].id);
    // The picker's search field has the keyboard focus now; one click on the
    // button still closes the picker.
    frame();
    EXPECT_NE(ImGui::GetActiveID(), 0u);
    click(face->GetCenter());
    EXPECT_FALSE(app->emote_picker);
}

TEST_F(AppPicker, APickGoesIntoThePickersOwnSplitWhereverItMoved) {
    start_splits();
    toggle(0);
    const uint64_t alpha_id = app->tabs[0].splits[0].id;
    app->apply_split_actions(0, {{0, SplitAction{SplitAction::MoveRight{}}}});
    ASSERT_EQ(app->tabs[0].splits[1].id, alpha_id);

    struct Case {
        std::string before, after;
    };
    for (const Case& c : std::vector<Case>{{"", "Kappa "}, {"hi", "hi Kappa "}, {"hi ", "hi Kappa "}}) {
        app->tabs[0].splits[0].input = "";
        app->tabs[0].splits[1].input = c.before;
        app->tabs[0].splits[1].focus_input = false;
        click(kappa_tile());
        EXPECT_EQ(app->tabs[0].splits[1].input, c.after) << c.before;
        EXPECT_TRUE(app->tabs[0].splits[1].focus_input);
        EXPECT_EQ(app->tabs[0].splits[0].input, "");
        ASSERT_TRUE(app->emote_picker);  // it stays open for more
    }

    app->tabs[0].splits.erase(app->tabs[0].splits.begin() + 1);
    frame();
    EXPECT_FALSE(app->emote_picker);
}

TEST_F(AppPicker, APickWhileTypingGoesAfterTheTypedText) {
    start_splits();
    // Type into the first split's input row, then Ctrl+E and a click on a tile.
    click(ImVec2(150.0f, 600.0f - INPUT_ROW_HEIGHT / 2.0f));
    frame(1.0 / 60.0, [](ImGuiIO& io) { io.AddInputCharactersUTF8("hi"); });
    frame();
    press('E');
    ASSERT_TRUE(app->emote_picker);
    EXPECT_EQ(app->tabs[0].splits[0].input, "hi");
    EXPECT_TRUE(app->tabs[0].splits[0].input_editing);
    click(kappa_tile());
    frame();
    frame();
    EXPECT_EQ(app->tabs[0].splits[0].input, "hi Kappa ");
}

}  // namespace
}  // namespace wombly
