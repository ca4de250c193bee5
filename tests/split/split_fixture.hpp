// The fixture of the tests that draw one split on the headless context.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <vector>

#include "split/split.hpp"
#include "support/view_fixture.hpp"

namespace wombly::testing_view {

// The display of the tests that draw one split of a tall window.
inline constexpr float SPLIT_W = 400.0f;
inline constexpr float SPLIT_H = 600.0f;

// How many of the actions are of kind T.
template <class T>
std::size_t count_of(const std::vector<SplitAction>& actions) {
    return static_cast<std::size_t>(std::count_if(actions.begin(), actions.end(),
                                                  [](const SplitAction& a) { return std::holds_alternative<T>(a.value); }));
}

// A split drawn on the headless context: the images, layout key and user
// colours its context points at, and frames run as the app's central area
// runs them.
class SplitViewTest : public ::testing::Test {
protected:
    explicit SplitViewTest(ImVec2 display) : gui(display) {
        split_context.images = images.cache.get();
        split_context.layout = &key;
        split_context.line_options = &line_options;
        split_context.user_colors = &colors;
    }

    // One frame: `draw` runs inside a borderless window over the whole
    // display, then the frame is rendered.
    static std::vector<SplitAction> run_frame(const std::function<std::vector<SplitAction>()>& draw) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("central", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollWithMouse |
                         ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoBackground);
        std::vector<SplitAction> actions = draw();
        ImGui::End();
        ImGui::Render();
        return actions;
    }

    HeadlessGui gui;
    TestImages images;
    LayoutKey key;
    LineOptions line_options;
    UserColors colors;
    SplitContext split_context;
};

}  // namespace wombly::testing_view
