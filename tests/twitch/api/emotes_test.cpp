/*
 * Tests for the emote parsers that fill an EmoteMap from FrankerFaceZ, BetterTTV and 7TV JSON,
 * keyed by emote code. Each test builds JSON from a fixture file or an inline literal, runs one or
 * more parsers into a map, and checks the entries with expect_emotes or direct lookups. The global
 * HIRES_IMAGES flag switches between 1x and 2x URLs and scales, so several tests loop over both
 * modes, and the fixture's TearDown sets it back to false. Every test also points the BetterTTV
 * CDN at a fixed test base through the environment, so the built URLs can be compared exactly.
 */
#include "twitch/api/emotes.hpp"

#include <gtest/gtest.h>

#include "support/test_files.hpp"
#include "twitch/api/services.hpp"
#include "twitch/chat_test_env.hpp"

namespace wombly {
namespace {

using json = nlohmann::json;

// Reads a JSON file from tests/twitch/fixtures under WOMBLY_SOURCE_DIR; json::parse throws on
// malformed content, which fails the test.
json fixture(const char* name) {
    return json::parse(test::read_file(std::string(WOMBLY_SOURCE_DIR) + "/tests/twitch/fixtures/" + name));
}

// One expected entry: code is both the map key and the emote's name, and size is nullopt when the
// parser should report no dimensions.
struct Expected {
    const char* code;
    const char* url;
    std::optional<std::pair<float, float>> size;
    float scale;
    bool zero_width;
};

// The count check uses EXPECT so that a mismatch still goes on to report which codes are missing.
// ASSERT_NE ends the helper at the first absent code, because dereferencing end() would be
// invalid. Floats are compared exactly, so parsed sizes and scales must match to the bit.
void expect_emotes(const EmoteMap& map, EmoteProvider provider, std::initializer_list<Expected> expected) {
    EXPECT_EQ(map.size(), expected.size());
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.code);
        auto it = map.find(e.code);
        ASSERT_NE(it, map.end());
        const Emote& emote = *it->second;
        EXPECT_EQ(emote.name, e.code);
        ASSERT_TRUE(emote.url);
        EXPECT_EQ(*emote.url, e.url);
        EXPECT_EQ(emote.provider, provider);
        EXPECT_EQ(emote.size, e.size);
        EXPECT_EQ(emote.scale, e.scale);
        EXPECT_EQ(emote.zero_width, e.zero_width);
    }
}

class EmoteParsers : public ::testing::Test {
protected:
    // HIRES_IMAGES is process-wide state, so resetting it here keeps a test that switched to 2x
    // from changing the next test's URLs.
    void TearDown() override { HIRES_IMAGES.store(false); }
    test::ScopedEnv cdn{BTTV_CDN_URL_ENV, "https://bttv-cdn.test/"};
};

using Size = std::pair<float, float>;

// Only four of the fixture's five emotes appear, and OnlyInEvent is missing, so the global parser
// reads only the sets named in default_sets. In 2x mode CatBag and PartyBag switch to /2 at scale
// 2.0, while ZreknarF keeps /1 at scale 1.0. Shared has no width or height and so no size.
TEST_F(EmoteParsers, FrankerFaceZGlobalUsesOnlyTheDefaultSets) {
    const json reply = fixture("ffz_global.json");
    for (bool hires : {false, true}) {
        SCOPED_TRACE(hires ? "2x" : "1x");
        HIRES_IMAGES.store(hires);
        EmoteMap map;
        parse_ffz_global_sets(reply, map);
        const char* catbag = hires ? "https://cdn.frankerfacez.com/emote/25927/2" : "https://cdn.frankerfacez.com/emote/25927/1";
        const char* party = hires ? "https://cdn.frankerfacez.com/emote/720507/animated/2"
                                  : "https://cdn.frankerfacez.com/emote/720507/animated/1";
        expect_emotes(map, EmoteProvider::FrankerFaceZ,
                      {
                          {"CatBag", catbag, Size{32, 32}, hires ? 2.0f : 1.0f, false},
                          // Protocol-relative gets its scheme; only a "1" URL stays at scale 1.
                          {"ZreknarF", "https://cdn.frankerfacez.com/emote/27081/1", Size{40.5f, 30}, 1.0f, false},
                          {"PartyBag", party, Size{32, 32}, hires ? 2.0f : 1.0f, false},
                          {"Shared", "https://cdn.frankerfacez.com/emote/9/1", std::nullopt, 1.0f, false},
                      });
    }
}

// None of these default_sets values names a usable set: null, an empty list, a string id, negative
// or fractional numbers, an object. In each case the filter is dropped and all five emotes load,
// OnlyInEvent included. Removing the key has the same effect. The list [4330, 99] leaves only
// OnlyInEvent, so one matching id is enough to keep the filter on.
TEST_F(EmoteParsers, FrankerFaceZDefaultSetsThatNameNothingUsableAllowEverySet) {
    for (const char* defaults : {"null", "[]", R"(["3"])", "[-3, 1.5]", R"({"3":3})"}) {
        SCOPED_TRACE(defaults);
        json reply = fixture("ffz_global.json");
        reply["default_sets"] = json::parse(defaults);
        EmoteMap map;
        parse_ffz_global_sets(reply, map);
        EXPECT_EQ(map.size(), 5u);
        EXPECT_TRUE(map.count("OnlyInEvent"));
    }
    json reply = fixture("ffz_global.json");
    reply.erase("default_sets");
    EmoteMap map;
    parse_ffz_global_sets(reply, map);
    EXPECT_EQ(map.size(), 5u);
    reply["default_sets"] = json::parse("[4330, 99]");
    // Parsers add to the map they are given instead of replacing it, so it must be cleared before
    // the second parse.
    map.clear();
    parse_ffz_global_sets(reply, map);
    EXPECT_EQ(map.size(), 1u);
    EXPECT_TRUE(map.count("OnlyInEvent"));
}

// Bad entries are skipped one by one and the rest still load. Skipped here: urls given as an
// array, a non-string URL, a non-string name, and a bare string instead of an object. An
// "animated" value that is not an object is ignored, and the still URL is used. HalfSize shows
// that the URL scheme is not checked and that a width without a height gives no size. In 2x mode,
// an emoticon that has only a "2" URL is kept at scale 2.
TEST_F(EmoteParsers, FrankerFaceZSkipsEmoticonsWithoutAUsableUrl) {
    HIRES_IMAGES.store(true);
    const json set = json::parse(R"({"emoticons":[
        {"name":"OnlyTwo","urls":{"2":"https://f/2"}},
        {"name":"AnimatedNotObject","animated":true,"urls":{"1":"https://f/still"}},
        {"name":"UrlsArray","urls":["https://f/1"]},
        {"name":"NumberUrl","urls":{"1":5}},
        {"name":7,"urls":{"1":"https://f/x"}},
        {"name":"HalfSize","width":28,"urls":{"1":"ftp://f/odd"}},
        "CatBag"
    ]})");
    EmoteMap map;
    parse_ffz_emotes(set, map);
    expect_emotes(map, EmoteProvider::FrankerFaceZ,
                  {
                      {"OnlyTwo", "https://f/2", std::nullopt, 2.0f, false},
                      {"AnimatedNotObject", "https://f/still", std::nullopt, 1.0f, false},
                      {"HalfSize", "ftp://f/odd", std::nullopt, 1.0f, false},
                  });
    // In 1x mode, the same set drops OnlyTwo because it has no "1" URL.
    HIRES_IMAGES.store(false);
    map.clear();
    parse_ffz_emotes(set, map);
    EXPECT_FALSE(map.count("OnlyTwo"));
}

// Each URL is the CDN base plus the emote id plus 1x or 2x. TopHat is zero-width but tophat is
// not, so the zero-width code lookup is case-sensitive.
TEST_F(EmoteParsers, BetterTtvBuildsCdnUrlsAndKnowsItsZeroWidthCodes) {
    const json reply = fixture("bttv_global.json");
    for (bool hires : {false, true}) {
        SCOPED_TRACE(hires ? "2x" : "1x");
        HIRES_IMAGES.store(hires);
        EmoteMap map;
        parse_bttv_emotes(reply, map);
        const std::string n = hires ? "2x" : "1x";
        const float scale = hires ? 2.0f : 1.0f;
        const std::string base = "https://bttv-cdn.test/emote/";
        const std::string good = base + "54fa925e01e468494b85b54d/" + n, top = base + "5849c9a4f52be01a7ee5f79d/" + n,
                          lower = base + "5849c9c8f52be01a7ee5f79e/" + n, shared = base + "0000000000000000000000aa/" + n;
        expect_emotes(map, EmoteProvider::BetterTTV,
                      {
                          {"OhMyGoodness", good.c_str(), std::nullopt, scale, false},
                          {"TopHat", top.c_str(), std::nullopt, scale, true},
                          {"tophat", lower.c_str(), std::nullopt, scale, false},
                          {"Shared", shared.c_str(), std::nullopt, scale, false},
                      });
    }
}

// The id is percent-encoded, so "../../x?y#z" becomes "..%2F..%2Fx%3Fy%23z". The dots stay, but
// they can no longer leave the emote/ segment or start a query or fragment.
TEST_F(EmoteParsers, BetterTtvIdsStayOnePathSegment) {
    EmoteMap map;
    parse_bttv_emotes(json::parse(R"([{"id":"../../x?y#z","code":"Odd"}])"), map);
    ASSERT_TRUE(map.count("Odd"));
    EXPECT_EQ(*map.at("Odd")->url, "https://bttv-cdn.test/emote/..%2F..%2Fx%3Fy%23z/1x");
}

// URLs are the 7TV CDN plus the emote id plus /1x.webp or /2x.webp. Shared takes its 32x28 size
// from the webp file entry. Zero-width is read from bit zero of the flags, so a value like 257
// counts and 256 does not. String or negative flags never mark an emote zero-width.
TEST_F(EmoteParsers, SevenTvTakesSizeFromTheWebpFileAndZeroWidthFromBitZero) {
    const json reply = fixture("seventv_global.json");
    for (bool hires : {false, true}) {
        SCOPED_TRACE(hires ? "2x" : "1x");
        HIRES_IMAGES.store(hires);
        EmoteMap map;
        parse_7tv_emotes(reply.at("emotes"), map);
        const std::string file = hires ? "/2x.webp" : "/1x.webp";
        const float scale = hires ? 2.0f : 1.0f;
        auto url = [&](const char* id) { return "https://cdn.7tv.app/emote/" + std::string(id) + file; };
        const std::string shared = url("60ae958e229664e8667aea38"), one = url("a1"), two57 = url("a257"),
                          two56 = url("a256"), str = url("as"), neg = url("neg");
        expect_emotes(map, EmoteProvider::SevenTV,
                      {
                          {"Shared", shared.c_str(), Size{32, 28}, scale, false},
                          {"ZeroOne", one.c_str(), std::nullopt, scale, true},
                          {"Zero257", two57.c_str(), std::nullopt, scale, true},
                          {"NotZero256", two56.c_str(), std::nullopt, scale, false},  // width is a string
                          {"StringFlags", str.c_str(), std::nullopt, scale, false},
                          {"NegativeFlags", neg.c_str(), std::nullopt, scale, false},
                      });
    }
}

// A repeated code overwrites the earlier entry, both within one call (id b wins over a) and across
// parsers (the 7TV emote replaces the BetterTTV one), leaving a single key.
TEST_F(EmoteParsers, LaterCodesReplaceEarlierOnesInOneMap) {
    EmoteMap map;
    parse_bttv_emotes(json::parse(R"([{"id":"a","code":"Same"},{"id":"b","code":"Same"}])"), map);
    EXPECT_EQ(*map.at("Same")->url, "https://bttv-cdn.test/emote/b/1x");
    parse_7tv_emotes(json::parse(R"([{"name":"Same","data":{"host":{"url":"//h/c"}}}])"), map);
    EXPECT_EQ(map.at("Same")->provider, EmoteProvider::SevenTV);
    EXPECT_EQ(map.size(), 1u);
}

// Every text goes through all five parsers. Scalars, empty containers, mixed junk arrays, objects
// missing required fields, and fields of the wrong type must each add nothing, and must not throw.
TEST_F(EmoteParsers, ValuesOfAnotherShapeAddNothing) {
    const char* odd[] = {"null", "true", "12", R"("text")", "{}", "[]", "[null,1,\"x\",[]]", R"({"emoticons":{}})",
                         R"({"sets":[]})", R"({"sets":{"3":[]}})", R"([{"id":"x"},{"code":"y"},{"name":"z","data":[]}])",
                         R"([{"name":"z","data":{"host":{"url":5}}}])", R"({"emote_set":null})"};
    for (const char* text : odd) {
        SCOPED_TRACE(text);
        const json value = json::parse(text);
        EmoteMap map;
        parse_bttv_emotes(value, map);
        parse_ffz_emotes(value, map);
        parse_7tv_emotes(value, map);
        parse_ffz_global_sets(value, map);
        parse_ffz_room_sets(value, map);
        EXPECT_TRUE(map.empty());
    }
}

// Doubles outside float range are clamped, so 1e300 becomes float max and -1e300 becomes -float
// max, instead of an out-of-range conversion. A negative height still yields a size, so the sign
// is not checked.
TEST_F(EmoteParsers, ExtremeSizesAreClampedNotUndefined) {
    EmoteMap map;
    parse_ffz_emotes(json::parse(R"({"emoticons":[{"name":"Huge","width":1e300,"height":-1e300,"urls":{"1":"https://f/1"}}]})"), map);
    ASSERT_TRUE(map.at("Huge")->size);
    EXPECT_EQ(map.at("Huge")->size->first, std::numeric_limits<float>::max());
    EXPECT_EQ(map.at("Huge")->size->second, -std::numeric_limits<float>::max());
}

}  // namespace
}  // namespace wombly
