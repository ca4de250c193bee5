/*
 * Tests of the shared store: per-word emote lookup (the channel's map before the global one),
 * emoji splitting of other words, whole-word highlight matching that ignores case, the sorted
 * emote name list, the built-in badges, clearing the account, the locks held by views, and
 * replacing emote maps while other threads read them. The fixture fills a global map with LUL and
 * catJAM and gives "room" and "other" maps of their own, so every segmenting case reads the same
 * three maps. describe flattens spans into one string, so that a table of cases can compare whole
 * results, and each failure message names its case.
 */
#include "store.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace wombly {
namespace {

// Only name, URL and provider are set; the single-argument call resolves to the library's
// make_emote, not to this three-argument helper.
EmotePtr make_emote(const std::string& name, const std::string& url, EmoteProvider provider) {
    Emote e;
    e.name = name;
    e.url = make_shared_text(url);
    e.provider = provider;
    return wombly::make_emote(std::move(e));
}

// One word per span, written so a table can compare them: emotes in brackets
// with their URL, plain text as is, "+" for a join.
std::string describe(std::string_view text, const std::vector<MessageSpan>& spans) {
    // Words are joined by single spaces, so "+" marks a join between two spans that had no space
    // in the text.
    std::string out;
    for (const MessageSpan& s : spans) {
        if (!out.empty()) out += ' ';
        // A text span holds a range into the text rather than its own string, so text_at reads the
        // word back out of the original text.
        if (auto* t = s.get_if<MessageSpan::Text>()) out += text_at(text, t->text);
        else if (auto* e = s.get_if<MessageSpan::Emote>()) out += "[" + *e->emote->url + "]";
        else if (auto* l = s.get_if<MessageSpan::Link>()) out += "<" + *l->url + ">";
        else if (auto* m = s.get_if<MessageSpan::Mention>()) out += "@" + *m->login;
        else if (s.get_if<MessageSpan::NoSpace>()) out += "+";
        else out += "?";
    }
    return out;
}

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // catJAM sits in both the global map and room's map, so "room" must pick room-catjam while
        // a channel with no map falls back to global-catjam; LUL exists only globally.
        store.merge_global_emotes({{"LUL", make_emote("LUL", "global-lul", EmoteProvider::BetterTTV)},
                                   {"catJAM", make_emote("catJAM", "global-catjam", EmoteProvider::SevenTV)}});
        store.set_channel_emotes("room", {{"catJAM", make_emote("catJAM", "room-catjam", EmoteProvider::SevenTV)}});
        // OnlyThere lives only in "other", which lets a case check that one channel's emotes are
        // plain words in another.
        store.set_channel_emotes("other", {{"OnlyThere", make_emote("OnlyThere", "other-only", EmoteProvider::FrankerFaceZ)}});
    }
    Store store;
};

TEST_F(StoreTest, SegmentMessagePicksChannelThenGlobalEmotesPerWord) {
    struct Case {
        std::string channel, text, expected;
    } cases[] = {
        {"room", "catJAM LUL", "[room-catjam] [global-lul]"},
        {"nochannel", "catJAM", "[global-catjam]"},
        {"room", "OnlyThere", "OnlyThere"},  // another channel's emote is a plain word here
        {"room", "  LUL   lul  ", "[global-lul] lul"},
        {"room", "LUL\tLUL x", "LUL\tLUL x"},  // a tab stays inside the word
        {"room", "", ""},
        {"room", "see https://example.com/a @Bob", "see <https://example.com/a> @bob"},
    };
    for (const Case& c : cases) {
        std::vector<MessageSpan> spans;
        store.segment_message(c.channel, c.text, 0, spans);
        // The case's text and channel go into the message, since the table gives no other hint of
        // which row failed.
        EXPECT_EQ(describe(c.text, spans), c.expected) << "text '" << c.text << "' in " << c.channel;
    }
}

TEST_F(StoreTest, SegmentMessageSendsNonEmoteWordsThroughEmojiSplitting) {
    std::vector<MessageSpan> spans;
    // The literal is split before "b" so that the hex escape ends there; the expected spans are
    // text, join, emoji, join, text, so the emoji sits at index 2.
    store.segment_message("room", "a\xF0\x9F\x98\x80" "b", 0, spans);
    ASSERT_EQ(spans.size(), 5u);
    const auto* emoji = spans[2].get_if<MessageSpan::Emote>();
    ASSERT_NE(emoji, nullptr);
    EXPECT_EQ(emoji->emote->provider, EmoteProvider::Emoji);
}

TEST(StoreHighlight, WholeWordMatchIgnoringCase) {
    Store store;
    // An empty term sits among real ones; the matches below show it neither matches everything nor
    // stops the other terms.
    store.set_highlight_terms({"bob", "", "good game"});
    struct Case {
        std::string text;
        bool expected;
    } cases[] = {
        {"BOB!", true},
        {"bob", true},
        {"(bob)", true},
        {"hi bob, how", true},
        {"bobby", false},
        {"abob", false},
        {"bob_", false},
        {"2bob", false},
        {"bob2", false},
        {"\xC3\xA9" "bob", false},        // a letter of another script before it
        {"bob\xD0\x96", false},           // Cyrillic letter after it
        {"bob\xD9\xA3", false},           // Arabic-Indic digit after it
        {"bobby and bob", true},          // inside a word first, then alone
        {"GOOD GAME everyone", true},     // a term may hold a space
        {"\xC3\x89" "COLE bob", true},    // non-ASCII text is lower-cased too
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(store.is_highlighted(c.text), c.expected) << c.text;

    // Replacing the terms checks that lower-casing applies to non-ASCII letters in the term as
    // well as in the text.
    store.set_highlight_terms({"\xC3\xA9" "cole"});  // "école"
    EXPECT_TRUE(store.is_highlighted("\xC3\x89" "COLE!"));
}

TEST(StoreHighlight, NoTermsOrOnlyEmptyTermsNeverMatch) {
    Store store;
    EXPECT_FALSE(store.is_highlighted(""));
    EXPECT_FALSE(store.is_highlighted("anything"));
    store.set_highlight_terms({""});
    EXPECT_FALSE(store.is_highlighted(""));
    EXPECT_FALSE(store.is_highlighted("x"));
}

TEST(StoreHighlight, InvalidUtf8DoesNotBreakTheMatch) {
    Store store;
    store.set_highlight_terms({"bob"});
    // Invalid bytes on both sides of a whole word still let the word match, and invalid bytes
    // alone match nothing.
    EXPECT_TRUE(store.is_highlighted("\xFF bob \xC3"));
    EXPECT_FALSE(store.is_highlighted("\xFF\xFE"));
}

TEST(StoreEmoteNames, SortedByLowerCaseWithAdjacentDuplicatesRemoved) {
    Store store;
    store.merge_global_emotes({{"Kappa", make_emote("Kappa", "g", EmoteProvider::BetterTTV)},
                               {"kappa", make_emote("kappa", "g2", EmoteProvider::BetterTTV)},
                               {"LUL", make_emote("LUL", "g3", EmoteProvider::BetterTTV)}});
    // LUL is now both a global emote and a Twitch emote, so it appears twice before duplicates are
    // dropped.
    store.seen_twitch_emote("LUL", "t", 1.0f);
    store.seen_twitch_emote("4Head", "t2", 1.0f);
    store.set_channel_emotes("room", {{"zzz", make_emote("zzz", "c", EmoteProvider::SevenTV)}});

    // A channel without its own map lists global and Twitch names: 4Head, Kappa, kappa and LUL.
    const std::vector<std::string> none = store.emote_names("nochannel");
    ASSERT_EQ(none.size(), 4u);
    EXPECT_EQ(none[0], "4Head");
    // Kappa and kappa are equal once lower-cased, so either order passes; both are kept because
    // only identical names are removed.
    EXPECT_TRUE((none[1] == "Kappa" && none[2] == "kappa") || (none[1] == "kappa" && none[2] == "Kappa"));
    EXPECT_EQ(none[3], "LUL");  // in two maps, next to each other after the sort: kept once

    const std::vector<std::string> room = store.emote_names("room");
    // Room's own zzz adds a fifth name, which sorts last.
    ASSERT_EQ(room.size(), 5u);
    EXPECT_EQ(room.back(), "zzz");
}

TEST(StoreBadges, BuiltinsFollowTheImageScaleAndNeverReplaceEntries) {
    // builtin_global_badges reads this flag; it is set back to false after the high-resolution
    // call so that later tests see the default.
    HIRES_IMAGES.store(false);
    BadgeMap low = builtin_global_badges();
    ASSERT_EQ(low.size(), 9u);
    const Badge& mod = low.at("moderator/1");
    EXPECT_EQ(mod.title, "Moderator");
    EXPECT_TRUE(mod.text.empty());
    EXPECT_EQ(mod.color, (Rgba{0, 0, 0, 0}));
    ASSERT_TRUE(mod.image);
    EXPECT_EQ(*mod.image, twitch_cdn_base() + "/badges/v1/3267646d-33f0-4b17-b3df-f923a41db1d0/1");
    EXPECT_EQ(low.at("founder/0").title, "Founder");
    EXPECT_EQ(low.at("artist-badge/1").title, "Artist");
    EXPECT_EQ(low.at("partner/1").title, "Verified");

    HIRES_IMAGES.store(true);
    BadgeMap high = builtin_global_badges();
    HIRES_IMAGES.store(false);
    // With the flag on, the same badge's URL ends in 2 instead of 1.
    EXPECT_EQ(*high.at("vip/1").image, twitch_cdn_base() + "/badges/v1/b817aba4-fad8-49e2-b88a-7cc744dfa6ec/2");

    Store store;
    Badge own;
    own.title = "Loaded earlier";
    store.merge_global_badges({{"vip/1", own}});
    // Adding the built-ins leaves the entry merged earlier in place, so vip/1 keeps its own title
    // while the count is still nine.
    add_builtin_global_badges(store);
    EXPECT_EQ(store.global_badges()->size(), 9u);
    EXPECT_EQ(store.global_badges()->at("vip/1").title, "Loaded earlier");
}

TEST(StoreBadges, MakeStoreCarriesAccountFlagAndBuiltins) {
    Account account{"me", "42", "secret", "client"};
    StorePtr store = make_store(account, false);
    EXPECT_EQ(store->account_copy(), std::optional<Account>(account));
    EXPECT_FALSE(store->load_recent_messages.load());
    EXPECT_TRUE(store->global_badges()->count("broadcaster/1"));
}

TEST(StoreAccount, ARefusalClearsOnlyTheAccountThatConnectionUsed) {
    const Account used{"me", "42", "old-token", "client"};
    struct Case {
        const char* name;
        std::optional<Account> now;
        bool cleared;
    } cases[] = {
        {"still the same", used, true},
        {"a fresh token for the same login", Account{"me", "42", "new-token", "client"}, false},
        {"another login with the same token", Account{"other", "43", "old-token", "client"}, false},
        {"logged out meanwhile", std::nullopt, false},
    };
    // Each case starts from a new store, so one case's clear cannot affect the next.
    for (const Case& c : cases) {
        Store store;
        store.set_account(c.now);
        // Only a store that still holds exactly the refused login and token is cleared; a new
        // token, another login or no account leaves it alone.
        EXPECT_EQ(store.clear_account_if(used.login, used.token), c.cleared) << c.name;
        EXPECT_EQ(store.account_copy(), c.cleared ? std::nullopt : c.now) << c.name;
        // The login query follows the account: empty once cleared or when logged out, otherwise
        // the current login.
        EXPECT_EQ(store.account_login(), c.cleared || !c.now ? std::nullopt : std::optional(c.now->login)) << c.name;
        EXPECT_EQ(store.is_account_login(used.login), !c.cleared && c.now && c.now->login == used.login) << c.name;
    }
}

TEST(StoreViews, AHeldViewKeepsThePartLocked) {
    Store store;
    EXPECT_TRUE(store.is_idle());
    {
        // The view holds its part of the store until the end of the block, so the store reports
        // itself busy.
        const auto view = store.channel_emotes();
        EXPECT_FALSE(store.is_idle());
    }
    {
        const BadgesView badges = store.badges("room");
        // A channel without badges gives a null channel map, yet the view still counts as a
        // holder.
        EXPECT_EQ(badges.channel(), nullptr);
        EXPECT_FALSE(store.is_idle());
    }
    EXPECT_TRUE(store.is_idle());
    // Once both views are gone the store is idle again, and the setters below run with no view
    // held.
    store.set_channel_badges("room", {{"vip/1", Badge{}}});
    EXPECT_TRUE(store.badges("room").channel()->count("vip/1"));
    store.set_room_id("room", "7");
    EXPECT_EQ(store.room_id("room"), "7");
    EXPECT_EQ(store.room_id("elsewhere"), std::nullopt);
}

TEST(StoreConcurrency, LoadersReplaceMapsWhileLinesAreSegmented) {
    Store store;
    std::atomic<bool> done{false};
    std::thread loader([&] {
        for (int round = 0; round < 2000; ++round) {
            // The map is filled completely before the store sees it, so a reader finds either the
            // old map or the new one.
            EmoteMap fresh;  // built first, stored in one write-locked step
            fresh["catJAM"] = make_emote("catJAM", round % 2 ? "odd" : "even", EmoteProvider::SevenTV);
            store.set_channel_emotes("room", std::move(fresh));
        }
        done = true;
    });
    int lines = 0;
    // Segmenting continues until the loader's 2,000 rounds are done and at least 100 lines have
    // been segmented, so reads overlap the writes.
    while (!done || lines < 100) {
        std::vector<MessageSpan> spans;
        store.segment_message("room", "catJAM catJAM", 0, spans);
        ASSERT_EQ(spans.size(), 2u);
        for (const MessageSpan& s : spans) {
            // Before the first load the word is plain text; afterwards always a whole emote.
            if (auto* e = s.get_if<MessageSpan::Emote>()) {
                // Every emote carries one round's whole URL, never a mix of two rounds.
                EXPECT_TRUE(*e->emote->url == "odd" || *e->emote->url == "even");
            } else {
                EXPECT_NE(s.get_if<MessageSpan::Text>(), nullptr);
            }
        }
        (void)store.emote_names("room");
        ++lines;
    }
    loader.join();
}

}  // namespace
}  // namespace wombly
