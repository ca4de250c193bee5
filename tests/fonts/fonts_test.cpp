// System fonts: where they are looked for, the family order, and baking only
// the glyphs the chat has shown.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fonts.hpp"
#include "imgui.h"
#include "support/test_files.hpp"
#include "ui/text.hpp"

namespace wombly {
namespace {

// These tests read installed DejaVu and Noto fonts from these folders.
const std::filesystem::path DEJAVU = "/usr/share/fonts/truetype/dejavu";
const std::filesystem::path NOTO_OPENTYPE = "/usr/share/fonts/opentype/noto";

class FontFolders : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(root / "one");
        std::filesystem::create_directories(root / "two");
    }
    void put(const std::string& dir, const std::string& name, const std::string& bytes) {
        std::ofstream(root / dir / name, std::ios::binary) << bytes;
    }
    test::ScratchDir scratch{"wombly-fonts-"};
    // root is declared after scratch, so it is initialised from an already created scratch
    // directory.
    const std::filesystem::path root = scratch.path;
};

TEST_F(FontFolders, FolderOrderComesBeforeCandidateOrder) {
    put("one", "later.ttf", "one-later");
    put("two", "first.ttf", "two-first");
    const std::vector<std::filesystem::path> dirs{root / "missing", root / "one", root / "two"};
    struct Case {
        std::vector<std::string> candidates;
        std::optional<std::string> bytes;
    };
    // The first case shows folder order winning: later.ttf in folder "one" beats first.ttf in
    // folder "two", although first.ttf is the first candidate. The missing folder is passed over,
    // and no match anywhere gives nullopt.
    for (const Case& c : {Case{{"first.ttf", "later.ttf"}, "one-later"}, Case{{"first.ttf"}, "two-first"},
                          Case{{"nothing.ttf"}, std::nullopt}}) {
        auto got = load_system_font(c.candidates, dirs);
        ASSERT_EQ(got.has_value(), c.bytes.has_value());
        if (got) {
            EXPECT_EQ(std::string(got->begin(), got->end()), *c.bytes);
        }
    }
}

TEST(FontDirectories, WindowsFolderFirstWhenSet) {
    // A given Windows folder adds its Fonts subfolder in front of the fixed list, so the list has
    // six entries instead of five.
    auto with = font_directories(std::string("D:\\Win"));
    ASSERT_EQ(with.size(), 6u);
    EXPECT_EQ(with[0], std::filesystem::path("D:\\Win") / "Fonts");
    EXPECT_EQ(with[1], std::filesystem::path("C:\\Windows\\Fonts"));
    auto without = font_directories(std::nullopt);
    ASSERT_EQ(without.size(), 5u);
    EXPECT_EQ(without[0], std::filesystem::path("C:\\Windows\\Fonts"));
    EXPECT_EQ(without[3], std::filesystem::path("/usr/share/fonts/opentype/noto"));
    EXPECT_EQ(without.back(), std::filesystem::path("/usr/share/fonts/truetype/ancient-scripts"));
}

TEST(FontFamilies, DejaVuThenBuiltInThenCjkWhenAskedFor) {
    const std::string builtin(BUILTIN_FONT_NAME);
    // Without CJK, neither a "symbols" nor a "cjk" family is defined, and bold falls back to
    // regular "ui" and then to the built-in font.
    FontDefinitions plain = system_font_definitions(false, {DEJAVU, NOTO_OPENTYPE});
    EXPECT_EQ(plain.proportional, (std::vector<std::string>{"ui", builtin}));
    EXPECT_EQ(plain.bold, (std::vector<std::string>{"ui-bold", "ui", builtin}));
    EXPECT_EQ(plain.find("symbols"), nullptr);
    EXPECT_EQ(plain.find("cjk"), nullptr);

    FontDefinitions cjk = system_font_definitions(true, {DEJAVU, NOTO_OPENTYPE});
    EXPECT_EQ(cjk.proportional, (std::vector<std::string>{"ui", builtin, "cjk"}));
    EXPECT_EQ(cjk.bold, (std::vector<std::string>{"ui-bold", "ui", builtin, "cjk"}));
    EXPECT_FALSE(cjk.same_as(plain));
    // When CJK is not asked for, leaving out the Noto folder gives the same definitions.
    EXPECT_TRUE(plain.same_as(system_font_definitions(false, {DEJAVU})));

    // When no system font is found, only the built-in font is left in each family.
    FontDefinitions none = system_font_definitions(true, {"/nonexistent"});
    EXPECT_EQ(none.proportional, std::vector<std::string>{builtin});
    EXPECT_EQ(none.bold, std::vector<std::string>{builtin});
}

TEST(GlyphSet, NotesOnlyGlyphsBeyondTheBaseOnce) {
    GlyphSet glyphs;
    // note returns true only when it adds a character outside the base set. Latin accents,
    // typographic quotes and € are already in the base.
    EXPECT_FALSE(glyphs.note("plain ascii, café, “quotes” €"));
    EXPECT_TRUE(glyphs.note("日本"));
    EXPECT_FALSE(glyphs.note("本日"));
    EXPECT_FALSE(glyphs.note("\xF0\x9F\x98\x80\xEF\xB8\x8F"));  // emoji are images
    // A cut-off UTF-8 sequence adds nothing.
    EXPECT_FALSE(glyphs.note("\xE6\x97"));                      // a cut-off character
    EXPECT_TRUE(glyphs.note("Привет"));
    // Fields and labels draw emoji and variation selectors from the font.
    EXPECT_TRUE(glyphs.note("\xF0\x9F\x98\x80\xEF\xB8\x8F", GlyphUse::Text));
    EXPECT_TRUE(glyphs.has(U'\U0001F600'));
    EXPECT_TRUE(glyphs.has(U'\uFE0F'));
    EXPECT_TRUE(glyphs.has(U'日'));
    EXPECT_TRUE(glyphs.has(U'é'));
    EXPECT_FALSE(glyphs.has(U'月'));
    // truncate keeps the extras in the order they were noted, so with a count of 1 only the first
    // new character remains.
    glyphs.truncate(1);
    EXPECT_EQ(glyphs.extra(), std::vector<char32_t>{U'日'});
    EXPECT_FALSE(glyphs.has(U'本'));
}

TEST(FontHeights, TheHeightTheToolkitSizesByInEmsOrZeroForWhatIsNoFont) {
    const auto height_of = [](const std::filesystem::path& path) {
        // Each font is loaded by its file name from its own folder, and -1 marks a font that could
        // not be found.
        auto bytes = load_system_font({path.filename().string()}, {path.parent_path()});
        return bytes ? font_height_in_ems(*bytes) : -1.0f;
    };
    // Ascender to descender over the em, as each font's own tables give them.
    EXPECT_NEAR(height_of(DEJAVU / "DejaVuSans.ttf"), (1901.0f + 483.0f) / 2048.0f, 1e-4f);
    // The height is ascender plus descender over units per em. For DejaVu that is (1901 + 483) /
    // 2048 ≈ 1.164, and for Noto CJK (1160 + 288) / 1000 = 1.448. Empty or garbage bytes give 0.
    EXPECT_NEAR(height_of(NOTO_OPENTYPE / "NotoSansCJK-Regular.ttc"), (1160.0f + 288.0f) / 1000.0f, 1e-4f);
    EXPECT_EQ(font_height_in_ems({}), 0.0f);
    EXPECT_EQ(font_height_in_ems(std::vector<uint8_t>(64, 0x5A)), 0.0f);
}

// Each atlas test gets its own fresh ImGui context.
class Atlas : public ::testing::Test {
protected:
    void SetUp() override { ImGui::CreateContext(); }
    void TearDown() override { ImGui::DestroyContext(); }
};

TEST_F(Atlas, BakesTheShownCjkGlyphsAtEveryChatSize) {
    FontDefinitions defs = system_font_definitions(true, {DEJAVU, NOTO_OPENTYPE});
    GlyphSet glyphs;
    glyphs.note("日本語 한국어");
    // Fonts are baked at twice their size and drawn at a global scale of 0.5. Only the noted CJK
    // glyphs are added, so an unseen character such as 月 is absent from every baked font.
    ASSERT_TRUE(build_font_atlas(*ImGui::GetIO().Fonts, defs, glyphs, {16.0f, 2.0f, 16384}));
    for (const TextFont& f : fonts_to_bake(16.0f)) {
        ImFont* font = font_registry().find(f);
        ASSERT_NE(font, nullptr);
        EXPECT_FLOAT_EQ(font->FontSize, f.size * 2.0f);
        EXPECT_NE(font->FindGlyphNoFallback(U'語'), nullptr);
        EXPECT_NE(font->FindGlyphNoFallback(U'A'), nullptr);
        EXPECT_EQ(font->FindGlyphNoFallback(U'月'), nullptr);  // never shown, never baked
    }
    EXPECT_FLOAT_EQ(ImGui::GetIO().FontGlobalScale, 0.5f);
    EXPECT_FLOAT_EQ(ImGui::GetIO().FontDefault->FontSize, WIDGET_FONT_SIZE * 2.0f);
}

TEST_F(Atlas, TooManyGlyphsForTheTextureDropsTheNewestOnes) {
    FontDefinitions defs = system_font_definitions(true, {DEJAVU, NOTO_OPENTYPE});
    GlyphSet glyphs;
    std::string text;
    // Three-byte UTF-8 is written by hand, which is valid here because every code point stays
    // below 0x10000.
    for (char32_t cp = 0x4E00; cp < 0x4E00 + 3000; ++cp) {
        text += char(0xE0 | (cp >> 12));
        text += char(0x80 | ((cp >> 6) & 0x3F));
        text += char(0x80 | (cp & 0x3F));
    }
    glyphs.note(text);
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    // With the texture height capped at 1024, the build still succeeds by dropping the newest
    // noted glyphs. The set shrinks but keeps its first character.
    EXPECT_TRUE(build_font_atlas(atlas, defs, glyphs, {14.0f, 1.0f, 1024}));
    EXPECT_LE(atlas.TexHeight, 1024);
    EXPECT_LT(glyphs.size(), 3000u);
    EXPECT_GT(glyphs.size(), 0u);
    EXPECT_EQ(glyphs.extra().front(), char32_t(0x4E00));
}

}  // namespace
}  // namespace wombly
