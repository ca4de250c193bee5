// The Twitch login controls of the Settings window's Accounts page: the
// browser login row, the help for using one's own Twitch application, and
// the pasted-token row. Each login runs on its own thread and answers with
// UiEvent::LoginResult, which the App applies.
#include <algorithm>

#include "app/app.hpp"
#include "app/settings_window.hpp"
#include "base/text.hpp"
#include "imgui.h"
#include "model.hpp"
#include "platform/platform.hpp"
#include "ui/widgets.hpp"

namespace wombly {

namespace {

constexpr float FIELD_WIDTH = 260.0f;
constexpr const char* WAITING_TEXT = "Waiting for the browser...";

// A spinner one interaction row high and the waiting text, beside the
// button when they fit there.
void waiting_for_login_ui() {
    const ImGuiStyle& style = ImGui::GetStyle();
    const float row = ImGui::GetFrameHeight();
    const float needed = row + style.ItemSpacing.x + ImGui::CalcTextSize(WAITING_TEXT).x;
    if (ImGui::GetContentRegionAvail().x - ImGui::GetItemRectSize().x - style.ItemSpacing.x >= needed)
        ImGui::SameLine();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(row, row));
    draw_spinner(ImGui::GetWindowDrawList(), ImVec2(at.x + row * 0.5f, at.y + row * 0.5f), row * 0.35f,
                 ImGui::GetColorU32(ImGuiCol_Text), ImGui::GetTime());
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    pane_label(WAITING_TEXT);
}

void start_failed() { stop_program("failed to spawn thread"); }

// Text that says why something the user asked for did not happen.
constexpr ImU32 REFUSAL_COLOR = IM_COL32(0xF0, 0x90, 0x80, 255);

// The login's listeners are opened here, before the thread starts, so a
// port that another program holds stops the login before the browser opens.
void begin_browser_login(App& app, std::string client_id) {
    app.login.refusal.clear();
    auto listeners = open_login_listeners(app.options.login_port);
    if (auto* refusal = std::get_if<std::string>(&listeners)) {
        app.login.refusal = std::move(*refusal);
        return;
    }
    app.login.in_progress = true;
    if (!app.options.starters.browser_login) return;
    BrowserLoginArgs args;
    args.events = app.event_tx;
    args.client_id = std::move(client_id);
    args.repainter = app.gui;
    args.listeners = std::move(std::get<LoginListeners>(listeners));
    if (!app.options.starters.browser_login(std::move(args))) start_failed();
}

}  // namespace

std::string login_client_id(std::string_view setting) {
    const std::string_view own = trim_unicode_white_space(setting);
    return own.empty() ? builtin_twitch_client_id() : std::string(own);
}

std::string locked_login_text(std::string_view reason) {
    return "The saved login could not be unlocked (" + std::string(reason) + "); log in again or restart.";
}

void locked_login_ui(App& app) {
    pane_label(locked_login_text(app.settings.locked_account->reason), REFUSAL_COLOR);
    if (ImGui::Button("Log out")) app.log_out();
}

void twitch_login_button_ui(App& app) {
    const std::string client_id = login_client_id(app.settings.twitch_client_id);
    ImGui::BeginDisabled(app.login.in_progress);
    const bool clicked = ImGui::Button("Log in with Twitch");
    ImGui::EndDisabled();
    if (clicked) begin_browser_login(app, client_id);
    // Also while a pasted token is checked: both logins end the same way.
    if (app.login.in_progress) waiting_for_login_ui();
    else if (!app.login.refusal.empty()) pane_label(app.login.refusal, REFUSAL_COLOR);
}

void paste_token_row_ui(App& app) {
    set_next_item_width_at_most(FIELD_WIDTH);
    // The token is a password for the account: never shown in clear.
    input_text_with_hint("##oauth token", "oauth:...", app.login.token_input, ImGuiInputTextFlags_Password);
    const float button = ImGui::CalcTextSize("Use token").x + ImGui::GetStyle().FramePadding.x * 2.0f;
    if (ImGui::GetContentRegionAvail().x - ImGui::GetItemRectSize().x - ImGui::GetStyle().ItemSpacing.x >= button)
        ImGui::SameLine();
    const bool usable = !trim_unicode_white_space(app.login.token_input).empty() && !app.login.in_progress;
    ImGui::BeginDisabled(!usable);
    const bool clicked = ImGui::Button("Use token");
    ImGui::EndDisabled();
    if (!clicked) return;
    app.login.in_progress = true;
    // The text as typed: the token check trims it and drops "oauth:".
    const auto& start = app.options.starters.token_login;
    if (start && !start(TokenLoginArgs{app.event_tx, app.login.token_input, app.gui})) start_failed();
}

void own_client_id_ui(std::string& client_id) {
    const std::string help = std::string("Register an application on ") + TWITCH_DEV_CONSOLE_HOST +
                             " with the OAuth redirect URL " + login_redirect_uri(LOGIN_PORT) +
                             " (category Chat Bot, client type Public) and paste its Client ID here. Steps: Help page "
                             "on " + PROJECT_WEBSITE_HOST + ".";
    pane_label(help, PANE_GREY, PANE_SMALL_FONT);
    client_id_row_ui(client_id);
    if (ImGui::Button((std::string("Open ") + TWITCH_DEV_CONSOLE_HOST).c_str()))
        platform::open_url(std::string("https://") + TWITCH_DEV_CONSOLE_HOST + "/console/apps/create");
}

void client_id_row_ui(std::string& client_id) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Client ID");
    ImGui::SameLine();
    set_next_item_width_at_most(FIELD_WIDTH);
    input_text_with_hint("##client id", "", client_id);
}

}  // namespace wombly
