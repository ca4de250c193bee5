// Characters above U+FFFF must survive a text field: Dear ImGui is built with
// 32-bit ImWchar (a 16-bit build turns every emoji into U+FFFD).
#include <imgui.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Runs frames of a window holding one focused text field; `type` is called
// once the field has keyboard focus, to queue the typed input.
std::string edit_in_text_field(const std::string& initial, void (*type)(ImGuiIO&)) {
    ImGuiContext* imgui_context = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(640, 480);
    io.DeltaTime = 1.0f / 60.0f;
    io.IniFilename = nullptr;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);

    char buffer[256] = {};
    std::memcpy(buffer, initial.data(), initial.size());
    for (int frame = 0; frame < 8; ++frame) {
        if (frame == 4) type(io);
        ImGui::NewFrame();
        ImGui::Begin("field");
        if (frame == 1) ImGui::SetKeyboardFocusHere();
        // Focusing selects everything; put the cursor at the end instead, so typing
        // appends and the initial text has to pass through the field's own buffer.
        ImGui::InputText("##text", buffer, sizeof buffer, ImGuiInputTextFlags_CallbackAlways,
                         [](ImGuiInputTextCallbackData* data) {
                             if (data->SelectionStart != data->SelectionEnd) {
                                 data->CursorPos = data->SelectionStart = data->SelectionEnd = data->BufTextLen;
                             }
                             return 0;
                         });
        ImGui::End();
        ImGui::Render();
    }
    ImGui::DestroyContext(imgui_context);
    return buffer;
}

}  // namespace

TEST(ImGuiWideChars, CodePointsAboveTheBasicPlaneSurviveATextField) {
    static_assert(sizeof(ImWchar) == 4, "Dear ImGui must be built with IMGUI_USE_WCHAR32");

    // Typed as a code point (what the window back-end passes on) and pasted as UTF-8.
    EXPECT_EQ(edit_in_text_field("a\xF0\x9F\x98\x80", [](ImGuiIO& io) { io.AddInputCharacter(0x1F600); }),
              "a\xF0\x9F\x98\x80\xF0\x9F\x98\x80");
    EXPECT_EQ(edit_in_text_field("", [](ImGuiIO& io) { io.AddInputCharactersUTF8("x\xF0\x9F\x98\x80y"); }),
              "x\xF0\x9F\x98\x80y");
    // Surrogate halves, as a UTF-16 back-end sends them, combine into one character.
    EXPECT_EQ(edit_in_text_field("", [](ImGuiIO& io) {
                  io.AddInputCharacterUTF16(0xD83D);
                  io.AddInputCharacterUTF16(0xDE00);
              }),
              "\xF0\x9F\x98\x80");
}
