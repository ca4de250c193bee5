/*
 * Tests the pure scraping helpers that turn typed source text into a video id or a live-page URL,
 * pull JSON and quoted values out of HTML, pick the live video from a page, read the popout chat
 * page and its continuation, and build request URLs. Most tests are table-driven: a cases array is
 * looped and each mismatch is printed with its input. Pages come from read_youtube_fixture and the
 * test::make_* builders. The poll-parse test runs both the filtered parse and json::parse through
 * the same action processing and compares the resulting events.
 */
#include "youtube/scrape.hpp"

#include <gtest/gtest.h>

#include "net/http.hpp"
#include "peers/youtube_peer.hpp"
#include "youtube/items.hpp"

namespace wombly {
namespace {

using nlohmann::json;
using test::read_youtube_fixture;

// Passed explicitly to resolve_youtube_source in the table, so those results do not depend on
// WOMBLY_YOUTUBE_URL.
constexpr std::string_view BASE = "https://www.youtube.com";

YouTubeTarget video(std::string id) { return {YouTubeTarget::VideoId{std::move(id)}}; }
YouTubeTarget page(std::string path) { return {YouTubeTarget::PageUrl{std::string(BASE) + path}}; }

// Flattens a target into one string so EXPECT_EQ can both compare and print it. Anything that is
// not a VideoId is read as a PageUrl.
std::string describe(const YouTubeTarget& t) {
    if (auto* v = std::get_if<YouTubeTarget::VideoId>(&t.value)) return "video " + v->id;
    return "page " + std::get<YouTubeTarget::PageUrl>(t.value).url;
}

// Covers URL forms with extra query parameters, bare ids with ASCII or Unicode white space around
// them, and handles with zero, one or two '@'. It also covers channel paths whose /streams,
// /featured, query, fragment or repeated /live is replaced by a single /live.
TEST(ResolveYouTubeSource, EveryFormOfSourceText) {
    const struct {
        std::string_view input;
        YouTubeTarget expected;
    } cases[] = {
        {"https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=42s", video("dQw4w9WgXcQ")},
        {"https://www.youtube.com/watch?feature=share&v=dQw4w9WgXcQ", video("dQw4w9WgXcQ")},
        {"https://youtu.be/dQw4w9WgXcQ?si=abcdef", video("dQw4w9WgXcQ")},
        {"https://www.youtube.com/live/dQw4w9WgXcQ?feature=share", video("dQw4w9WgXcQ")},
        {"https://www.youtube.com/shorts/dQw4w9WgXcQ", video("dQw4w9WgXcQ")},
        // A marker whose run has the wrong length does not end the search.
        {"https://www.youtube.com/watch?v=abcdefghij&list=/shorts/dQw4w9WgXcQ", video("dQw4w9WgXcQ")},
        // Letters of any script count, by bytes: 3 three-byte letters and 2 ASCII ones.
        {"watch?v=\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E" "ab&x", video("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E" "ab")},
        {"  \t dQw4w9WgXcQ \n", video("dQw4w9WgXcQ")},
        {"\xE3\x80\x80" "dQw4w9WgXcQ" "\xC2\xA0", video("dQw4w9WgXcQ")},  // ideographic space, no-break space
        {"a-b_c-d_e-f", video("a-b_c-d_e-f")},
        // 11 characters starting with "UC" are a handle, 24 a channel id.
        {"UCabcdefghi", page("/@UCabcdefghi/live")},
        {"UCaaaaaaaaaaaaaaaaaaaaaa", page("/channel/UCaaaaaaaaaaaaaaaaaaaaaa/live")},
        {"UCaaaaaaaaaaaaaaaaaaaaa", page("/@UCaaaaaaaaaaaaaaaaaaaaa/live")},
        {"@SomeHandle", page("/@SomeHandle/live")},
        {"SomeHandle", page("/@SomeHandle/live")},
        {"@@SomeHandle", page("/@SomeHandle/live")},
        {"https://www.youtube.com/@chan/streams/", page("/@chan/live")},
        {"https://www.youtube.com/c/Chan/featured?view=0#top", page("/c/Chan/live")},
        {"youtube.com/@chan/live/live", page("/@chan/live")},
        {"https://www.youtube.com/@chan#about", page("/@chan/live")},
        {"https://m.youtube.com/channel/UCaaaaaaaaaaaaaaaaaaaaaa", page("/channel/UCaaaaaaaaaaaaaaaaaaaaaa/live")},
        // Trailing slashes go before the query is cut, so one just before "?" stays.
        {"https://www.youtube.com/@chan/?x=1", page("/@chan//live")},
        // Typed text cannot change the request: it is percent-encoded where it
        // enters the path, pasted escapes and path characters kept.
        {"my channel?x=1#y/z", page("/@my%20channel%3Fx=1%23y%2Fz/live")},
        {"youtube.com/c/My Chan", page("/c/My%20Chan/live")},
        {"https://www.youtube.com/@%E6%97%A5%zz", page("/@%E6%97%A5%25zz/live")},
        {"@\xE6\x97\xA5\xE6\x9C\xAC", page("/@%E6%97%A5%E6%9C%AC/live")},
    };
    for (const auto& c : cases) {
        // The streamed input labels whichever case failed, since the loop otherwise gives no case
        // index.
        EXPECT_EQ(describe(resolve_youtube_source(c.input, BASE)), describe(c.expected)) << c.input;
    }
}

// With no base argument, the base comes from WOMBLY_YOUTUBE_URL, falling back to the public site
// when the variable is unset.
TEST(ResolveYouTubeSource, PagesAreBuiltOnTheOverriddenBase) {
    setenv("WOMBLY_YOUTUBE_URL", "http://127.0.0.1:9", 1);
    EXPECT_EQ(describe(resolve_youtube_source("@x")), "page http://127.0.0.1:9/@x/live");
    // The variable is process-wide, so it is removed before the test ends. EXPECT_EQ does not
    // abort, so this still runs when the line above fails.
    unsetenv("WOMBLY_YOUTUBE_URL");
    EXPECT_EQ(describe(resolve_youtube_source("@x")), "page https://www.youtube.com/@x/live");
}

// The marker is followed by any number of '=' and white-space characters (see "m== \n\t"). Exactly
// one JSON value is then read, and the text after it is ignored. The third case shows that quotes,
// brackets and an escaped quote inside a string do not end the value.
TEST(ExtractJsonAfter, ReadsOneValueAndIgnoresTheRest) {
    const struct {
        std::string_view page;
        std::optional<json> expected;
    } cases[] = {
        {"var m = {\"a\":1}; var other = {", json{{"a", 1}}},
        {"xx m== \n\t [1, 2] trailing text", json::array({1, 2})},
        {"m{\"s\":\"}]\\\"{[\"}}", json{{"s", "}]\"{["}}},
        {"m = \"text\" rest", json("text")},
        {"m = 123,", json(123)},
        {"m = 123", json(123)},
        {"m = true}", json(true)},
        {"m = null ", json(nullptr)},
        {"m = -1.5e3]", json(-1500.0)},
        // A literal must be followed by a delimiter, white space or the end.
        {"m = 123;", std::nullopt},
        {"m = nullx", std::nullopt},
        {"m = not json", std::nullopt},
        {"m = ", std::nullopt},
        {"m = {\"a\":[1,2", std::nullopt},
        {"m = {\"a\":1,}", std::nullopt},
        {"m = {\"a\":1]", std::nullopt},
        {"m = \"unterminated", std::nullopt},
        {"no marker here", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::string page(c.page);
        // The marker is "m" in every case but the last.
        EXPECT_EQ(extract_json_after(page, "m"), c.expected) << c.page;
    }
}

// nested(d) writes d '[' then d ']' and a ';', so nested(2) is "m = [[]];". Exactly MAX_JSON_DEPTH
// levels pass and one more fails.
TEST(ExtractJsonAfter, NestingIsLimited) {
    const auto nested = [](int depth) {
        return "m = " + std::string(depth, '[') + std::string(depth, ']') + ";";
    };
    EXPECT_TRUE(extract_json_after(nested(MAX_JSON_DEPTH), "m").has_value());
    EXPECT_FALSE(extract_json_after(nested(MAX_JSON_DEPTH + 1), "m").has_value());
    // Brackets inside strings do not count towards the depth.
    EXPECT_TRUE(extract_json_after("m = [\"" + std::string(1000, '[') + "\"]", "m").has_value());
    // A deep unclosed value is rejected without parsing it.
    EXPECT_FALSE(extract_json_after("m = " + std::string(200000, '['), "m").has_value());
}

TEST(ExtractQuotedAfter, TextUpToTheNextQuoteAsWritten) {
    EXPECT_EQ(extract_quoted_after(R"(x "K":"ab\u0026c" y)", R"("K":")"), "ab\\u0026c");
    EXPECT_EQ(extract_quoted_after(R"("K":"")", R"("K":")"), "");
    EXPECT_EQ(extract_quoted_after(R"("K":"abc)", R"("K":")"), std::nullopt);
    EXPECT_EQ(extract_quoted_after("nothing", R"("K":")"), std::nullopt);
}

// Expected titles contain quotes, braces, a bracket and a backslash, so they are not cut at the
// first such character. A watch page that is not live still yields its id with an empty title, and
// an offline channel page yields nullopt.
TEST(FindLiveVideo, PageVariants) {
    const struct {
        const char* fixture;
        std::optional<std::pair<std::string, std::string>> expected;
    } cases[] = {
        {"channel_live.html", std::pair{"LiveVid0001", "Morning stream \"with\" {braces} ] and \\ backslash"}},
        {"channel_upcoming.html", std::pair{"SoonVid0002", "Tomorrow stream \"with\" {braces} ] and \\ backslash"}},
        {"watch_not_live.html", std::pair{"OldVideo003", ""}},
        {"channel_offline.html", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(find_live_video(read_youtube_fixture(c.fixture)), c.expected) << c.fixture;
}

TEST(FindLiveVideo, PlayerDataWithoutLiveFlagsFallsBackToTheCanonicalLink) {
    const std::string canonical = R"(<link rel="canonical" href="https://www.youtube.com/watch?v=Canon123456">)";
    // isLive given as the string "true" is not taken as a live flag, so the id comes from the
    // canonical link instead of videoDetails.
    EXPECT_EQ(find_live_video(canonical + R"(ytInitialPlayerResponse = {"videoDetails":{"videoId":"x","isLive":"true"}};)"),
              (std::pair<std::string, std::string>{"Canon123456", ""}));
    // A numeric videoId with no canonical link yields nothing.
    EXPECT_EQ(find_live_video(R"(ytInitialPlayerResponse = {"videoDetails":{"videoId":7,"isLive":true}};)"), std::nullopt);
    // isLiveContent alone is enough, and a title that is not a string becomes empty rather than
    // failing the match.
    EXPECT_EQ(find_live_video(R"(ytInitialPlayerResponse = {"videoDetails":{"videoId":"Vid","isLiveContent":true,"title":5}})"),
              (std::pair<std::string, std::string>{"Vid", ""}));
}

TEST(FindLiveVideo, MultiMegabytePage) {
    const std::string big = test::make_big_watch_page(3 * 1024 * 1024);
    // Guards that the builder really produced more than 3 MiB, so the size is actually exercised.
    ASSERT_GT(big.size(), 3u * 1024 * 1024);
    EXPECT_EQ(find_live_video(big), (std::pair<std::string, std::string>{"BigLiveVid1", "A very big \"stream\" }"}));
}

TEST(ReadLiveChatPage, PopoutPage) {
    // The id and title arguments are echoed into the result, as the checks on video_id and title
    // show.
    auto result = read_live_chat_page(read_youtube_fixture("popout_live.html"), "LiveVid0001", "Morning");
    // gtest evaluates the streamed message only when the assertion fails. At that point the result
    // holds the error string, so std::get cannot throw here.
    ASSERT_TRUE(std::holds_alternative<LiveChatPage>(result)) << std::get<std::string>(result);
    const LiveChatPage& p = std::get<LiveChatPage>(result);
    EXPECT_EQ(p.video_id, "LiveVid0001");
    EXPECT_EQ(p.title, "Morning");
    EXPECT_EQ(p.api_key, "AIzaSyTestKey_0123456789-abcdefghijkl");
    EXPECT_EQ(p.client_version, "2.20250101.07.00");
    ASSERT_EQ(p.initial_actions.size(), 3u);
    EXPECT_EQ(p.initial_actions[1].at("addChatItemAction").at("item").at("liveChatTextMessageRenderer").at("id"),
              "initial-1");
    ASSERT_TRUE(p.continuation.has_value());
    EXPECT_EQ(p.continuation->token, "0ofMyANhGlhDaWtxSndvWVZVTm5ZV0ZoWVdGaFlXRmhZV0ZoWVdGaFlXRmhFZ3RNYVhabFZtbGtNREF3TVNBQyoC");
    // The value comes from the fixture's timeoutMs. It is not the 2000 default that
    // find_continuation uses when the field is absent.
    EXPECT_EQ(p.continuation->timeout_ms, 10000u);
}

// All three spellings of the ytInitialData marker are accepted. A page with no marker reports
// LIVE_CHAT_NOT_AVAILABLE. Contents without a liveChatRenderer, or with a null one, report
// LIVE_CHAT_TURNED_OFF. A renderer that is a number, or actions that are not an array, give a page
// with zero actions.
TEST(ReadLiveChatPage, MarkersFallbacksAndErrors) {
    const std::string chat = R"({"contents":{"liveChatRenderer":{"actions":[{"a":1}],"continuations":[{"timedContinuationData":{"continuation":"c1"}}]}}})";
    const struct {
        std::string page;
        std::variant<std::string, size_t> expected;  // error text, or number of initial actions
    } cases[] = {
        {test::make_popout_page(chat, "k", "v", "window[\"ytInitialData\"] = "), size_t{1}},
        {test::make_popout_page(chat, "k", "v", "var ytInitialData = "), size_t{1}},
        {test::make_popout_page(chat, "k", "v", "ytInitialData\"] = "), size_t{1}},
        // The first marker that yields a value wins; an unreadable one is skipped.
        {"var ytInitialData = nope; " + test::make_popout_page(chat, "k", "v", "ytInitialData\"] = "), size_t{1}},
        {test::make_popout_page(chat, "k", "v", "var somethingElse = "), std::string(LIVE_CHAT_NOT_AVAILABLE)},
        {test::make_popout_page(R"({"contents":{"messageRenderer":{}}})", "k", "v"), std::string(LIVE_CHAT_TURNED_OFF)},
        {test::make_popout_page(R"({"contents":{"liveChatRenderer":null}})", "k", "v"), std::string(LIVE_CHAT_TURNED_OFF)},
        {test::make_popout_page(R"({"contents":{"liveChatRenderer":5}})", "k", "v"), size_t{0}},
        {test::make_popout_page(R"({"contents":{"liveChatRenderer":{"actions":{}}}})", "k", "v"), size_t{0}},
    };
    for (const auto& c : cases) {
        auto result = read_live_chat_page(c.page, "vid", "");
        if (const auto* error = std::get_if<std::string>(&c.expected)) {
            ASSERT_TRUE(std::holds_alternative<std::string>(result)) << c.page;
            EXPECT_EQ(std::get<std::string>(result), *error);
        } else {
            ASSERT_TRUE(std::holds_alternative<LiveChatPage>(result)) << c.page << std::get<std::string>(result);
            EXPECT_EQ(std::get<LiveChatPage>(result).initial_actions.size(), std::get<size_t>(c.expected)) << c.page;
        }
    }
}

TEST(ReadLiveChatPage, MissingKeyAndVersion) {
    // Passing nullopt for the key and version leaves them out of the built page entirely.
    auto result = read_live_chat_page(
        test::make_popout_page(R"({"contents":{"liveChatRenderer":{}}})", std::nullopt, std::nullopt), "vid", "");
    // If an error came back, std::get throws, and gtest reports that as a failure of this test.
    const LiveChatPage& p = std::get<LiveChatPage>(result);
    EXPECT_EQ(p.api_key, std::nullopt);
    EXPECT_EQ(p.client_version, DEFAULT_CLIENT_VERSION);
    EXPECT_FALSE(p.continuation.has_value());
}

// Only an array is searched; null or a bare object gives nullopt. Entries that are not objects, or
// that hold no recognised kind, are skipped. Within one entry, invalidation data wins over timed
// data (the fifth case). timeoutMs is kept only when it is a non-negative integer, so 1500.5, -5
// and "300" fall back to 2000, while 6000000000 fits the uint64_t and is kept. An empty token is
// still accepted.
TEST(FindContinuation, KindsOrderAndTimeouts) {
    const struct {
        const char* continuations;
        std::optional<std::pair<std::string, uint64_t>> expected;
    } cases[] = {
        {R"(null)", std::nullopt},
        {R"([])", std::nullopt},
        {R"({"timedContinuationData":{"continuation":"t"}})", std::nullopt},
        {R"([{"playerSeekContinuationData":{"continuation":"skip"}},{"timedContinuationData":{"timeoutMs":5000,"continuation":"t2"}}])",
         std::pair{"t2", 5000}},
        {R"([{"timedContinuationData":{"continuation":"t","timeoutMs":1},"invalidationContinuationData":{"continuation":"i"}}])",
         std::pair{"i", 2000}},
        {R"([{"reloadContinuationData":{"continuation":"r","timeoutMs":1500.5}}])", std::pair{"r", 2000}},
        {R"([{"liveChatReplayContinuationData":{"continuation":"p","timeoutMs":-5}}])", std::pair{"p", 2000}},
        {R"([{"timedContinuationData":{"continuation":"t","timeoutMs":"300"}}])", std::pair{"t", 2000}},
        {R"([{"timedContinuationData":{"continuation":"t","timeoutMs":6000000000}}])", std::pair{"t", 6000000000}},
        {R"([{"timedContinuationData":{"continuation":""}}])", std::pair{"", 2000}},
        {R"([{"timedContinuationData":{"continuation":5}},{"timedContinuationData":"x"}])", std::nullopt},
        {R"([5, "x", {"timedContinuationData":{"continuation":"late"}}])", std::pair{"late", 2000}},
    };
    for (const auto& c : cases) {
        // The literals are parsed first because find_continuation takes a JSON value, not text.
        std::optional<Continuation> got = find_continuation(json::parse(c.continuations));
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.continuations;
        if (got) {
            EXPECT_EQ(got->token, c.expected->first) << c.continuations;
            EXPECT_EQ(got->timeout_ms, c.expected->second) << c.continuations;
        }
    }
}

// The poll body is parsed without the members nothing reads; what the chat
// takes from it must be exactly what a plain parse gives.
TEST(ParseLiveChatResponse, SameValueForEverythingTheChatReads) {
    // Full of members the chat never reads, including responseContext, trackingParams, clientId
    // and deeply nested arrays. The sticker renderer has a duplicate "id" key. Both parses must
    // agree on all of it.
    const std::string tricky = R"({"responseContext":{"x":[1,{"y":2}]},"continuationContents":{"liveChatContinuation":{
        "trackingParams":"abc","continuations":[{"clientId":1,"timedContinuationData":{"continuation":"n","timeoutMs":1500}}],
        "actions":[
          {"clientId":"c","addChatItemAction":{"clientId":"d","item":{"liveChatTextMessageRenderer":{"id":"a",
             "authorPhoto":{"thumbnails":[{"url":"//photo"}]},"authorName":{"simpleText":"@A"},
             "contextMenuEndpoint":{"deep":[[[{"k":"v"}]]]},"message":{"runs":[{"text":"hi "},{"emoji":{"emojiId":"e",
             "searchTerms":["s"],"accessibility":{"l":1},"isCustomEmoji":true,"shortcuts":[":e:"],
             "image":{"thumbnails":[{"url":"//e"}],"accessibility":{"l":2}}}}]}}}}},
          {"addChatItemAction":{"item":{"authorPhoto":{"id":"photo-first"},"liveChatTextMessageRenderer":{"id":"b"}}}},
          {"addChatItemAction":{"item":{"clientId":"x"}}},
          {"replaceChatItemAction":{"x":1},"replayChatItemAction":{"actions":[{"removeChatItemAction":{"targetItemId":"a"}}]}},
          {"addLiveChatTickerItemAction":{"item":{"liveChatTickerPaidMessageItemRenderer":{"id":"t"}}}},
          {"addChatItemAction":{"item":{"liveChatPaidStickerRenderer":{"id":"s","sticker":{"thumbnails":[]},
             "purchaseAmountText":{"simpleText":"$1"},"backgroundColor":4294967295,"id":"s2"}}}}
        ]}}})";
    // Three recorded polls, the hand-made tricky body, and one large synthetic response.
    const std::string inputs[] = {read_youtube_fixture("poll_lines.json"), read_youtube_fixture("poll_deletions.json"),
                                  read_youtube_fixture("poll_end.json"), tricky, test::make_big_poll_response(20000)};
    // A poll that ends the chat has no "continuations": read keys the way the worker does.
    const auto member = [](const json& value, const char* key) -> const json& {
        static const json missing;
        if (!value.is_object()) return missing;
        const auto it = value.find(key);
        return it == value.end() ? missing : *it;
    };
    // Uses a fresh channel, store and seen-id set on every call. Otherwise the second parse's
    // messages would be dropped as already seen, and the two results would differ. Each message
    // becomes id|name|text|label|span count|badge count, followed by the next token/timeout or
    // "end".
    const auto events_of = [&](const json& response) {
        const json& chat = member(member(response, "continuationContents"), "liveChatContinuation");
        std::vector<std::string> out;
        auto [tx, rx] = make_channel<UiEvent>();
        SeenItemIds seen;
        Store store;
        // get_ref throws unless actions is an array, so every input here must carry an actions
        // array.
        process_youtube_actions(member(chat, "actions").get_ref<const json::array_t&>(), {Platform::YouTube, "s"},
                                store, tx, seen);
        // Processing has finished posting by this point, so a non-blocking drain collects every
        // event.
        while (auto e = rx.try_recv()) {
            if (auto* m = std::get_if<UiEvent::Message>(&e->value)) {
                const ChatMessage& line = *m->message;
                out.push_back(line.msg_id.str() + "|" + line.display_name() + "|" + std::string(line.text()) + "|" + std::string(line.label().value_or("")) +
                              "|" + std::to_string(line.spans().size()) + "|" + std::to_string(line.badges.size()));
            } else if (auto* d = std::get_if<UiEvent::MessageDeleted>(&e->value)) {
                out.push_back("deleted " + d->message_id);
            } else if (auto* c = std::get_if<UiEvent::UserCleared>(&e->value)) {
                out.push_back("cleared " + c->user_id);
            }
        }
        const std::optional<Continuation> next = find_continuation(member(chat, "continuations"));
        out.push_back(next ? next->token + "/" + std::to_string(next->timeout_ms) : "end");
        return out;
    };
    for (const std::string& input : inputs) {
        // Returns either the parsed value or the same error text a plain parse would give.
        auto filtered = parse_live_chat_response(input);
        ASSERT_TRUE(std::holds_alternative<json>(filtered)) << std::get<std::string>(filtered);
        EXPECT_EQ(events_of(std::get<json>(filtered)), events_of(json::parse(input))) << input.substr(0, 200);
    }
    // The item whose first member is a left-out name still has it, so it
    // names no renderer, as in the plain parse.
    const json tricky_value = std::get<json>(parse_live_chat_response(tricky));
    // The item whose authorPhoto member comes before its renderer.
    const json& second_item = tricky_value.at("continuationContents").at("liveChatContinuation").at("actions").at(1);
    EXPECT_TRUE(second_item.at("addChatItemAction").at("item").contains("authorPhoto"));
}

// Covers empty input, a truncated object, trailing text, a trailing comma, an error inside a
// member that is normally left out, a bad literal, and an invalid UTF-8 byte. In each case the
// error text must match parse_json_text exactly.
TEST(ParseLiveChatResponse, FailuresReadLikeEveryOtherJsonBody) {
    for (std::string_view body : {"", "{", "{\"a\":1} x", "[1,]", "{\"trackingParams\":[1,}", "nul", "\"\xFF\""}) {
        auto got = parse_live_chat_response(body);
        auto plain = parse_json_text(body);
        ASSERT_TRUE(std::holds_alternative<std::string>(got)) << body;
        EXPECT_EQ(std::get<std::string>(got), std::get<std::string>(plain)) << body;
    }
    // White space around the body is allowed, and a top-level array is kept whole.
    EXPECT_EQ(std::get<json>(parse_live_chat_response(" [1, \"x\", null] \n")), json::parse("[1,\"x\",null]"));
}

// The video id and key are percent-encoded, so '&', '=' and '#' become %26, %3D and %23, while
// unreserved "-_.~" stay as they are. prettyPrint=false always comes last, so a key cannot
// override it. A missing key drops the key parameter altogether.
TEST(YouTubeUrls, ScrapedValuesAreEncodedWhereTheyEnterTheUrl) {
    EXPECT_EQ(youtube_popout_url("http://h", "dQw4w9WgXcQ"), "http://h/live_chat?is_popout=1&v=dQw4w9WgXcQ");
    EXPECT_EQ(youtube_popout_url("http://h", "x&v=evil#"), "http://h/live_chat?is_popout=1&v=x%26v%3Devil%23");
    EXPECT_EQ(youtube_poll_url("http://h", std::string("AIza-_.~9")),
              "http://h/youtubei/v1/live_chat/get_live_chat?key=AIza-_.~9&prettyPrint=false");
    EXPECT_EQ(youtube_poll_url("http://h", std::string("k&prettyPrint=true")),
              "http://h/youtubei/v1/live_chat/get_live_chat?key=k%26prettyPrint%3Dtrue&prettyPrint=false");
    EXPECT_EQ(youtube_poll_url("http://h", std::nullopt), "http://h/youtubei/v1/live_chat/get_live_chat?prettyPrint=false");
}

}  // namespace
}  // namespace wombly
