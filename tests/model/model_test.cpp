/*
 * Checks the chat model: palette hashing, program-built system lines, source labels, word
 * splitting and span classification, timestamps and message ids, the shared author, source and
 * emote records, and how LineBody stores a line. Most tests are tables of cases run in one loop,
 * with the case attached to each failure message. Spans are byte ranges into the line's text.
 * describe resolves each span to the text it covers, so whole lists compare in one assertion.
 * raw_spans prints the ranges themselves, so spans that point at odd ranges can still be compared
 * exactly.
 */
#include "model.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace wombly;

namespace {

// One short text per span so whole span lists compare in one assertion.
std::string describe(std::string_view text, const MessageSpan& span) {
    // There is one overload per span alternative, and std::visit needs all of them to compile.
    // Text-bearing spans are byte ranges, resolved against the line's text with text_at.
    struct Visitor {
        std::string_view text;
        std::string at(TextRange r) const { return std::string(text_at(text, r)); }
        std::string operator()(const MessageSpan::Text& t) const { return "T:" + at(t.text); }
        std::string operator()(const MessageSpan::ColoredText& t) const { return "C:" + at(t.text); }
        std::string operator()(const MessageSpan::Emote& e) const { return "E:" + e.emote->name; }
        // Links add their URL and mentions add their login after a bar, so a wrong target fails
        // even when the shown text is right.
        std::string operator()(const MessageSpan::Link& l) const { return "L:" + at(l.text) + "|" + *l.url; }
        std::string operator()(const MessageSpan::Mention& m) const { return "M:" + at(m.text) + "|" + *m.login; }
        std::string operator()(const MessageSpan::NoSpace&) const { return "N"; }
    };
    return std::visit(Visitor{text}, span.value);
}

std::vector<std::string> describe(const ChatMessage& m) {
    std::vector<std::string> out;
    for (const auto& s : m.spans()) out.push_back(describe(m.text(), s));
    return out;
}

Source twitch(std::string name) { return Source{Platform::Twitch, std::move(name)}; }
Source youtube(std::string name) { return Source{Platform::YouTube, std::move(name)}; }

}  // namespace

// With no bytes mixed in, FNV-1a returns its offset basis unchanged, which is what both
// empty-string checks expect.
TEST(Palette, FollowsFnv1aOfTheKeyModuloFifteen) {
    EXPECT_EQ(fnv1a_32(""), 0x811C9DC5u);
    EXPECT_EQ(fnv1a_32("a"), 0xE40C292Cu);
    EXPECT_EQ(fnv1a_64(""), 0xCBF29CE484222325ull);
    EXPECT_EQ(fnv1a_64("a"), 0xAF63DC4C8601EC8Cull);

    EXPECT_EQ(palette_color(""), (Rgba{0x00, 0x00, 0xFF, 255}));
    EXPECT_EQ(palette_color("abc"), (Rgba{0x1E, 0x90, 0xFF, 255}));
    // Bytes are hashed unsigned: a high byte must not sign-extend.
    EXPECT_EQ(fnv1a_32("\xFF"), (0x811C9DC5u ^ 0xFFu) * 16777619u);
}

TEST(SystemLine, CutsAtSpacesOnlyAndKeepsTheText) {
    struct Case {
        std::string text;
        std::vector<std::string> spans;
    };
    // Runs of spaces give no empty spans, a tab stays inside its word, and text made only of
    // spaces gives no spans at all. The full text, leading spaces included, is still kept.
    const std::vector<Case> cases = {
        {"  Stream ended  or chat closed.", {"T:Stream", "T:ended", "T:or", "T:chat", "T:closed."}},
        {"   ", {}},
        {"", {}},
        {"one\ttwo three", {"T:one\ttwo", "T:three"}},
        // No link or mention detection in program lines.
        {"see https://x.test @someone", {"T:see", "T:https://x.test", "T:@someone"}},
    };
    for (const auto& c : cases) {
        // Every system line has the System style, the grey name colour, no highlight, empty ids,
        // no reply or label, and is not deleted. Its source is kept as given.
        const ChatMessage m = ChatMessage::system(twitch("chan"), c.text);
        EXPECT_EQ(describe(m), c.spans) << c.text;
        EXPECT_EQ(m.text(), c.text);
        EXPECT_EQ(m.style, MessageStyle::System);
        EXPECT_EQ(m.name_color, (Rgba{160, 160, 160, 255}));
        EXPECT_EQ(m.highlight, Highlight::none());
        EXPECT_TRUE(m.msg_id.empty() && m.login().empty() && m.user_id().empty() && m.display_name().empty());
        EXPECT_FALSE(m.reply() || m.label());
        EXPECT_FALSE(m.deleted.load());
        EXPECT_EQ(m.source, twitch("chan"));
    }
    // The string_view constructor must split the same way and keep the source.
    const ChatMessage borrowed = ChatMessage::system_from_str(youtube("@x"), std::string_view("a b"));
    EXPECT_EQ(describe(borrowed), (std::vector<std::string>{"T:a", "T:b"}));
    EXPECT_EQ(borrowed.source, youtube("@x"));
}

TEST(SystemLine, TakesIncreasingSequenceNumbersAndTheCurrentTime) {
    const auto before = std::chrono::system_clock::now();
    const ChatMessage a = ChatMessage::system(twitch("c"), "a");
    const ChatMessage b = ChatMessage::system(twitch("c"), "b");
    // Two lines built one after the other on one thread get consecutive numbers. Each timestamp
    // falls between the clock readings taken before and after.
    EXPECT_EQ(b.seq, a.seq + 1);
    EXPECT_GE(a.timestamp.utc, before);
    EXPECT_LE(b.timestamp.utc, std::chrono::system_clock::now());
}

TEST(DeletedFlag, IsSharedByEveryHolderOfTheLine) {
    // Every holder of the shared line reads the same flag, so a store through one pointer is seen
    // through any other.
    auto line = std::make_shared<const ChatMessage>(ChatMessage::system(twitch("c"), "hello"));
    std::vector<ChatMessagePtr> split_a{line}, split_b{line};
    split_a[0]->deleted.store(true);
    EXPECT_TRUE(split_b[0]->deleted.load());

    // A copy made before posting is its own record.
    ChatMessage copy = *line;
    ChatMessage other = ChatMessage::system(twitch("c"), "x");
    EXPECT_TRUE(copy.deleted.load());
    other.deleted.store(false);
    // Copy assignment takes the flag value of the source. The copy then reads false while the
    // posted line still reads true, so the copy is a separate record.
    copy = other;
    EXPECT_FALSE(copy.deleted.load());
    EXPECT_TRUE(line->deleted.load());
}

TEST(SourceLabel, FollowsTheVideoAndChannelLinkRules) {
    struct Case {
        Source source;
        std::string label;
    };
    // Twitch names are shown as they are. YouTube video links become youtu.be/ followed by the id,
    // and the id run takes letters of any script, digits, '-' and '_'. Channel pages become the
    // @handle or channel/ID, with trailing /live and slashes dropped. Anything else is shown
    // unchanged.
    const std::vector<Case> cases = {
        {twitch("orskwombly"), "orskwombly"},
        {twitch("a/b"), "a/b"},
        {youtube("@OrskWombly"), "@OrskWombly"},
        {youtube("UC1234567890abcdefghijkl"), "UC1234567890abcdefghijkl"},
        {youtube("https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=42s"), "youtu.be/dQw4w9WgXcQ"},
        {youtube("https://youtu.be/abc-_DEF123?si=zz"), "youtu.be/abc-_DEF123"},
        {youtube("https://www.youtube.com/live/Xy_z-9?feature=share"), "youtu.be/Xy_z-9"},
        // The marker order decides, not the position: "watch?v=" is looked for first.
        {youtube("https://youtu.be/first/watch?v=second"), "youtu.be/second"},
        // Letters of any script belong to the id run; other characters end it.
        {youtube("youtube.com/watch?v=ÄbcЖ1.x"), "youtu.be/ÄbcЖ1"},
        {youtube("https://www.youtube.com/watch?v="), "youtu.be/"},
        // A channel's live page: "/live/" with no video id after it is not a video link.
        {youtube("https://www.youtube.com/@OrskWombly/live/"), "@OrskWombly"},
        {youtube("youtube.com/@OrskWombly/live"), "@OrskWombly"},
        {youtube("https://youtube.com/@OrskWombly//"), "@OrskWombly"},
        {youtube("x youtube.com/@h"), "@h"},
        {youtube("https://youtube.com/channel/UCabc/live"), "channel/UCabc"},
        {youtube("https://example.test/other"), "https://example.test/other"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.source.display_name(), c.label) << c.source.name;
}

TEST(Sources, CompareByPlatformAndBytesAndHashAlike) {
    const std::vector<Source> list = {twitch("orskwombly"), youtube("@OrskWombly")};
    // The lists are compared in order, element by element. Differences in case, length, platform
    // or order all make them unequal.
    EXPECT_TRUE(sources_equal(list, list));
    EXPECT_TRUE(sources_equal({}, {}));
    EXPECT_FALSE(sources_equal(list, {twitch("orskwombly"), youtube("@orskwombly")}));
    EXPECT_FALSE(sources_equal(list, {twitch("orskwombly")}));
    EXPECT_FALSE(sources_equal({twitch("x")}, {youtube("x")}));
    EXPECT_FALSE(sources_equal(list, {youtube("@OrskWombly"), twitch("orskwombly")}));

    // Equal sources hash alike, and the same name on two platforms gives different hashes.
    SourceHash hash;
    EXPECT_EQ(hash(twitch("abc")), hash(Source{Platform::Twitch, std::string("abc")}));
    EXPECT_NE(hash(twitch("abc")), hash(youtube("abc")));
}

TEST(SplitWords, CutsAtU0020OnlyAndSkipsEmptyParts) {
    // Only U+0020 cuts. The tab and the two-byte no-break space stay inside their words, and empty
    // parts between spaces are dropped.
    EXPECT_EQ(split_words("  a  b\tc \xC2\xA0""d "), (std::vector<std::string_view>{"a", "b\tc", "\xC2\xA0""d"}));
    EXPECT_TRUE(split_words("").empty());
    EXPECT_TRUE(split_words("    ").empty());
}

TEST(WordSegment, ClassifiesLinksMentionsAndText) {
    struct Case {
        std::string segment;
        std::string span;
    };
    const std::vector<Case> cases = {
        {"hello", "T:hello"},
        {"http://", "L:http://|http://"},
        {"https:/", "T:https:/"},
        {"https://", "L:https://|https://"},
        {"HTTP://EXAMPLE.TEST/A", "L:HTTP://EXAMPLE.TEST/A|HTTP://EXAMPLE.TEST/A"},
        {"HtTpS://x.test", "L:HtTpS://x.test|HtTpS://x.test"},
        {"www.a", "T:www.a"},
        {"www.ab", "L:www.ab|https://www.ab"},
        {"WWW.Example.Test", "L:WWW.Example.Test|https://WWW.Example.Test"},
        {"ftp://x.test", "T:ftp://x.test"},
        {"@", "T:@"},
        {"@,", "M:@,|"},
        {"@OrskWombly,", "M:@OrskWombly,|orskwombly"},
        {"@user_name123!?", "M:@user_name123!?|user_name123"},
        {"@Ünïcödé", "M:@Ünïcödé|ünïcödé"},
        {"@ΣΑΣ", "M:@ΣΑΣ|σας"},
        {"@日本語です", "M:@日本語です|日本語です"},
        {"@name-with-dash", "M:@name-with-dash|name"},
        {"@bad\xFFtail", "M:@bad\xFFtail|bad"},
        {"a@b", "T:a@b"},
    };
    for (const auto& c : cases) {
        // The segment stands after other words of its line.
        const std::string line = "hi " + c.segment;
        std::vector<MessageSpan> out;
        // Offset 3 is passed, so the span's range indexes the whole line, which describe then
        // resolves against line.
        push_word_segment(std::string_view(line).substr(3), 3, out);
        ASSERT_EQ(out.size(), 1u) << c.segment;
        EXPECT_EQ(describe(line, out[0]), c.span) << c.segment;
    }
}

TEST(Timestamps, KeepTheInstantAcrossUnixMilliseconds) {
    // Converting from Unix milliseconds and back keeps the value, negative values included.
    const Timestamp t = Timestamp::from_unix_ms(1700000000123);
    EXPECT_EQ(t.unix_ms(), 1700000000123);
    EXPECT_EQ(Timestamp::from_unix_ms(-1).unix_ms(), -1);
}

TEST(MessageIds, GiveBackTheExactTextAndCompareByIt) {
    const std::vector<std::string> ids = {
        "",
        "2f1c8a5e-0000-4b7a-9c3d-0123456789ab",   // a UUID as Twitch sends them
        "2f1c8a5e-0000-4b7a-0c3d-0123456789ab",   // other variants, whose byte 8 could pass for a marker
        "2f1c8a5e-0000-4b7a-c03d-0123456789ab",
        "00000000-0000-0000-0000-000000000000",
        "2F1C8A5E-0000-4B7A-9C3D-0123456789AB",   // upper case: kept as text
        "2f1c8a5e-0000-4b7a-9c3d-0123456789a",    // one digit short
        "2f1c8a5e-0000-4b7a-9c3d-0123456789abc",  // one digit long
        "2f1c8a5e00000-4b7a-9c3d-0123456789ab",   // a digit where a hyphen goes
        "2f1c8a5e-0000-4b7a-9c3d-0123456789ag",   // not hexadecimal
        "ChwKGkNKaTd6Y2Z2Z1lEREZWSE1aQU1kLVVRdUpn",  // a YouTube item id
        "h1",
    };
    for (size_t i = 0; i < ids.size(); ++i) {
        const MessageId id(ids[i]);
        EXPECT_EQ(id.str(), ids[i]);
        EXPECT_EQ(id.empty(), ids[i].empty());
        const MessageId copy = id;
        EXPECT_TRUE(copy == id) << ids[i];
        EXPECT_EQ(copy.hash(), id.hash()) << ids[i];
        // Each id is compared against every other. Ids that differ in a single character or only
        // in case must still be unequal, and each id equals only its own text.
        for (size_t j = 0; j < ids.size(); ++j) EXPECT_EQ(id == ids[j], i == j) << ids[i] << " against " << ids[j];
    }
}

TEST(SharedRecords, AreOneRecordWhileHeldAndGoneWithTheirLastHolder) {
    ChatMessage a, b;
    a.set_author("amy", "11", "Amy");
    b.set_author("amy", "11", "Amy");
    // Equal login, id and display name give the same record pointer, not just equal records.
    EXPECT_EQ(a.author, b.author);
    ChatMessage other;
    other.set_author("amy", "11", "Amy (amy)");  // another display name is another author record
    EXPECT_NE(other.author, a.author);
    EXPECT_EQ(other.login(), "amy");

    a.source = Source{Platform::Twitch, "chan"};
    b.source = Source{Platform::Twitch, "chan"};
    // Equal sources share one record, so their addresses match, while another platform gets its
    // own record.
    EXPECT_EQ(&*a.source, &*b.source);
    EXPECT_NE(&*a.source, &*SharedSource(Source{Platform::YouTube, "chan"}));

    // Nothing but the lines and the few lookups a thread made last keeps a
    // record: a table of every chatter ever seen would grow all evening.
    a.author.reset();
    b.author.reset();
    other.author.reset();
    const size_t before = shared_author_count();
    for (int i = 0; i < 2000; ++i) shared_author(Author{"crowd" + std::to_string(i), "", ""});
    // After 2000 distinct authors that nothing holds, at most 64 more records may be left than
    // before.
    EXPECT_LE(shared_author_count(), before + 64);
    std::thread([] {
        // Lookups from another thread must also return whole records.
        for (int i = 0; i < 2000; ++i) EXPECT_EQ(shared_author(Author{"amy", "11", "Amy"})->login, "amy");
    }).join();
    // System lines have no author record, and their display name is empty.
    EXPECT_TRUE(ChatMessage::system(Source{}, "x").author == nullptr);
    EXPECT_EQ(ChatMessage::system(Source{}, "x").display_name(), "");
}

TEST(SharedEmotes, AreSharedStillAfterAnEveningOfEmotesNoLineHolds) {
    const auto emoji = [](const std::string& code) {
        Emote e;
        e.name = code;
        e.url = make_shared_text("https://emoji.example/" + code + ".png");
        e.provider = EmoteProvider::Emoji;
        return e;
    };
    // An emote still held keeps being the one shared record, even after 10000 other distinct
    // emotes were made and let go. An emote first made after all that is shared as well.
    const EmotePtr held = shared_emote(emoji("held"));
    EXPECT_EQ(shared_emote(emoji("held")), held);
    // More distinct emotes than the table remembers, each let go at once.
    for (int i = 0; i < 10000; ++i) shared_emote(emoji("gone" + std::to_string(i)));
    const EmotePtr late = shared_emote(emoji("late"));
    EXPECT_EQ(shared_emote(emoji("late")), late);
    EXPECT_EQ(shared_emote(emoji("held")), held);
}

TEST(SharedRecords, SurviveThreadsSharingAndLettingGoAtOnce) {
    // Lines of the same authors are built on the workers while the main
    // thread drops old ones: a record let go of as another thread asks for it
    // must come back whole or anew, never freed.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            // Each thread looks up eight logins in turn. Every record it gets back must carry the
            // display name it was made with.
            for (int i = 0; i < 20000; ++i) {
                const std::string login = "user" + std::to_string((i + t) % 8);
                const AuthorPtr author = shared_author(Author{login, "", login});
                ASSERT_EQ(author->display_name, login);
            }
        });
    for (std::thread& thread : threads) thread.join();
}

namespace {

// Kind, byte range and own text of each span: equal lists have equal rows.
std::vector<std::string> raw_spans(const std::vector<MessageSpan>& spans) {
    // Unlike describe, this prints each span's begin+size instead of the text it covers. Empty
    // ranges, ranges past the end and overlapping ranges can therefore be compared exactly.
    std::vector<std::string> out;
    const auto range = [](TextRange r) { return std::to_string(r.begin) + "+" + std::to_string(r.size); };
    for (const MessageSpan& s : spans) {
        if (auto* t = s.get_if<MessageSpan::Text>()) out.push_back("T" + range(t->text));
        else if (auto* c = s.get_if<MessageSpan::ColoredText>())
            out.push_back("C" + range(c->text) + "#" + std::to_string(c->color.r));
        else if (auto* e = s.get_if<MessageSpan::Emote>()) out.push_back("E" + e->emote->name);
        else if (auto* l = s.get_if<MessageSpan::Link>()) out.push_back("L" + range(l->text) + "|" + *l->url);
        else if (auto* m = s.get_if<MessageSpan::Mention>()) out.push_back("M" + range(m->text) + "|" + *m->login);
        else out.push_back("N");
    }
    return out;
}

MessageSpan text_at_range(uint32_t begin, uint32_t size) { return MessageSpan{MessageSpan::Text{{begin, size}}}; }

}  // namespace

TEST(LineBody, GivesBackEverySpanTextReplyAndLabelAsGiven) {
    const EmotePtr kappa = make_emote(Emote{"Kappa", make_shared_text("https://e.test/kappa"), EmoteProvider::Twitch, {}, 1.0f, false});
    MessageSpan::Link link{{6, 10}, {}};
    link.url.emplace("https://x.test");
    MessageSpan::Mention mention{{17, 4}, {}};
    mention.login.emplace("amy");
    struct Case {
        std::string text;
        std::vector<MessageSpan> spans;
    };
    // Each case runs with every reply and label below, on both the body and its copy. The spans
    // must come back exactly as given, even ranges that plain word-splitting of the text would
    // never produce.
    const std::vector<Case> cases = {
        // Plain words one or more spaces apart: kept as one run, cut again.
        {"one two  three", {text_at_range(0, 3), text_at_range(4, 3), text_at_range(9, 5)}},
        // Words a run would not give back: a tab inside, none between, a
        // range holding a space, an empty one, one past the end, one twice.
        {"a\tb c", {text_at_range(0, 3), text_at_range(4, 1)}},
        {"abcd", {text_at_range(0, 2), text_at_range(2, 2)}},
        {"ab cd ef", {text_at_range(0, 5), text_at_range(6, 2)}},
        {"ab cd", {text_at_range(0, 2), text_at_range(2, 0), text_at_range(3, 2)}},
        {"ab cd", {text_at_range(0, 2), text_at_range(3, 9)}},
        {"ab ab", {text_at_range(0, 2), text_at_range(0, 2)}},
        {"ab cd", {text_at_range(3, 2), text_at_range(0, 2)}},
        // Every kind, runs broken by the others and by a NoSpace.
        {"hi yo link.test/x @Amy Kappa x y",
         {text_at_range(0, 2), text_at_range(3, 2), MessageSpan{link}, MessageSpan{mention},
          MessageSpan{MessageSpan::Emote{kappa}}, text_at_range(29, 1), MessageSpan{MessageSpan::NoSpace{}},
          text_at_range(31, 1), MessageSpan{MessageSpan::ColoredText{{0, 2}, Rgba{7, 0, 0, 255}}}}},
        {"", {}},
        {"words without spans", {}},
    };
    using Reply = LineBody::Reply;
    // Empty strings are included to tell an empty reply or label apart from none at all.
    const std::vector<std::optional<Reply>> replies = {std::nullopt, Reply{"Bob", "the question"}, Reply{"", ""}};
    const std::vector<std::optional<std::string_view>> labels = {std::nullopt, "First message", ""};
    for (const Case& c : cases)
        for (const auto& reply : replies)
            for (const auto& label : labels) {
                const LineBody body(c.text, c.spans, reply, label);
                const LineBody copy = body;
                for (const LineBody* b : {&body, &copy}) {
                    EXPECT_EQ(b->text(), c.text);
                    EXPECT_EQ(raw_spans(b->spans()), raw_spans(c.spans)) << c.text;
                    EXPECT_EQ(b->span_count(), c.spans.size());
                    EXPECT_EQ(b->reply(), reply);
                    EXPECT_EQ(b->label(), label);
                }
            }
}

TEST(LineBody, HoldsItsEmotesAndSettersKeepTheOtherParts) {
    const EmotePtr kappa = make_emote(Emote{"Kappa", make_shared_text("https://e.test/kappa"), EmoteProvider::Twitch, {}, 1.0f, false});
    // The count of references held outside any line, used as the base for the checks below.
    const long alone = kappa.use_count();
    {
        ChatMessage m;
        // Each emote span holds its own reference, so two spans add two. Copying the message adds
        // two more, while moving adds none.
        m.set_text("Kappa Kappa", {MessageSpan{MessageSpan::Emote{kappa}}, MessageSpan{MessageSpan::Emote{kappa}}});
        EXPECT_EQ(kappa.use_count(), alone + 2);
        ChatMessage copy = m;
        EXPECT_EQ(kappa.use_count(), alone + 4);
        ChatMessage moved = std::move(copy);
        EXPECT_EQ(kappa.use_count(), alone + 4);

        // Setting the reply and label leaves the text and spans as they were.
        m.set_reply("Bob", "why");
        m.set_label("Cheered 5 bits");
        EXPECT_EQ(m.text(), "Kappa Kappa");
        EXPECT_EQ(raw_spans(m.spans()), (std::vector<std::string>{"EKappa", "EKappa"}));
        // set_text replaces the spans, dropping m's two emote references, and keeps the reply and
        // label.
        m.set_text("new", {text_at_range(0, 3)});
        EXPECT_EQ(m.reply(), (LineBody::Reply{"Bob", "why"}));
        EXPECT_EQ(m.label(), "Cheered 5 bits");
        m.set_label(std::nullopt);
        EXPECT_FALSE(m.label());
        EXPECT_EQ(m.reply(), (LineBody::Reply{"Bob", "why"}));
        EXPECT_EQ(kappa.use_count(), alone + 2);  // the moved-to copy's two
    }
    // Once all three messages are gone, every reference their spans held has been released.
    EXPECT_EQ(kappa.use_count(), alone);
}
