// The update banner: a bar under the tab bar while a newer version is
// offered, with "Update now" (or the download's progress once an install
// runs) and "Later".
#include <algorithm>
#include <cmath>
#include <string>

#include "app/app.hpp"
#include "imgui.h"
#include "imgui_internal.h"
#include "ui/widgets.hpp"

namespace wombly {

namespace {

constexpr ImU32 BANNER_FILL = IM_COL32(0, 79, 110, 255);
constexpr float BANNER_LEFT_SPACE = 8.0f;

}  // namespace

void App::start_update_install(UpdateInfo info) {
    update.install_started();
    save_settings_now();
    const auto& start = options.starters.update_installer;
    if (start && !start(UpdateInstallArgs{event_tx, gui, std::move(info)})) stop_program("failed to spawn thread");
}

void App::restart_into_update(const std::filesystem::path& exe) {
    if (update.restarted) return;
    // What changed during the download goes to disk before the new version
    // reads the file.
    save_settings_now();
    const auto& start = options.starters.updated_version;
    if (auto error = start ? start(exe) : std::nullopt) {
        show_status("Update failed: " + *error);
        return;
    }
    update.restarted = true;
}

void App::update_banner_ui(ImVec2 min, ImVec2 max) {
    if (!update.offer) return;
    ImGui::GetWindowDrawList()->AddRectFilled(min, ImVec2(max.x, min.y + UPDATE_BANNER_HEIGHT), BANNER_FILL);
    update_banner_contents_ui(*update.offer, *this);
}

void update_banner_contents_ui(UpdateInfo info, App& app) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const float row_height = ImGui::GetFrameHeight();
    ImGui::SetCursorPos(ImVec2(BANNER_LEFT_SPACE, std::floor((UPDATE_BANNER_HEIGHT - row_height) * 0.5f)));

    // The buttons stay in view in a narrow window: the text gives way, cut
    // with an ellipsis, and shows whole in a tooltip.
    const std::string text = "Version " + info.version + " is available. " + info.notes;
    auto button_width = [&](const char* label) { return ImGui::CalcTextSize(label).x + 2.0f * style.FramePadding.x; };
    const std::string progress = app.update.updating ? update_progress_text(app.update.received, info.size) : std::string();
    const float buttons = (app.update.updating ? ImGui::CalcTextSize(progress.c_str()).x : button_width("Update now")) +
                          style.ItemSpacing.x + button_width("Later");
    const ImVec2 text_size = ImGui::CalcTextSize(text.c_str());
    const float room = ImGui::GetWindowWidth() - 2.0f * BANNER_LEFT_SPACE - style.ItemSpacing.x - buttons;
    const float label_width = std::max(0.0f, std::min(text_size.x, room));
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(label_width, row_height));
    const ImVec2 text_min(at.x, at.y + style.FramePadding.y);
    const ImVec2 text_max(at.x + label_width, text_min.y + text_size.y);
    ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(255, 255, 255, 255));
    ImGui::RenderTextEllipsis(ImGui::GetWindowDrawList(), text_min, text_max, text_max.x, text_max.x, text.c_str(),
                              text.c_str() + text.size(), &text_size);
    ImGui::PopStyleColor();
    if (label_width < text_size.x && ImGui::IsItemHovered()) wrapped_tooltip(text);

    ImGui::SameLine();
    if (app.update.updating) {
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(progress.c_str());
    } else if (ImGui::Button("Update now")) {
        app.start_update_install(info);
    }
    ImGui::SameLine();
    if (ImGui::Button("Later")) app.update.offer.reset();
}

}  // namespace wombly
