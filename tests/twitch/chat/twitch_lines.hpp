// Realistic Twitch chat lines, shared by the message tests and the benchmark.
#pragma once

#include <string_view>

namespace wombly::test {

// One named sample line for table-driven tests; both fields view string literals in the table, so
// they stay valid for the whole program.
struct TwitchLine {
    // Label that tells the cases apart in test output.
    std::string_view name;
    // The line as the server sends it: tags after @, the prefix after :, the command, the channel
    // and the trailing text, with no CR LF at the end. Tag escapes such as \s stay as written, as
    // a backslash and a letter, because nothing has unescaped them yet.
    std::string_view raw;
};

// Some literals are split, as in "\x01" "ACTION" and "\xFF" "bad", because a hex escape takes
// every hex digit that follows it: "\x01ACTION" would read \x01AC as one escape. The emote ranges
// count characters, not bytes. In badges_and_emotes, 0-4 and 12-16 are the two Kappas of "Kappa
// hello Kappa". In cjk, five three-byte characters and a space put Kappa at 6-10, where bytes
// would give 16-20. broken_tags mixes a non-numeric range, a reversed one (3-1), one past the
// six-character text (0-999) and two that touch (1-2, 2-3).
inline constexpr TwitchLine TWITCH_LINES[] = {
    {"badges_and_emotes",
     "@badge-info=subscriber/14;badges=subscriber/12,premium/1;client-nonce=8a2f63b0c1d24e5f;color=#1E90FF;"
     "display-name=Orsk;emotes=25:0-4,12-16;first-msg=0;flags=;id=b34ccfc7-4977-403a-8a94-33c6bac34fb8;mod=0;"
     "returning-chatter=0;room-id=1337;subscriber=1;tmi-sent-ts=1700000000000;turbo=0;user-id=1234;user-type= "
     ":orsk!orsk@orsk.tmi.twitch.tv PRIVMSG #wombly :Kappa hello Kappa"},
    {"action",
     "@badge-info=;badges=;color=;display-name=wavey;emotes=;first-msg=0;flags=;id=6c1e8e5a-0a7b-4a3d-9d0e-1f2a3b4c5d6e;"
     "mod=0;room-id=1337;subscriber=0;tmi-sent-ts=1700000000001;turbo=0;user-id=55;user-type= "
     ":wavey!wavey@wavey.tmi.twitch.tv PRIVMSG #wombly :\x01" "ACTION waves at chat\x01"},
    {"action_with_emote",
     "@badges=;color=#8A2BE2;display-name=Wavey2;emotes=25:0-4;id=7;tmi-sent-ts=1700000000002;user-id=56 "
     ":wavey2!wavey2@wavey2.tmi.twitch.tv PRIVMSG #wombly :\x01" "ACTION Kappa hi\x01"},
    {"bits",
     "@badge-info=;badges=bits/100;bits=100;color=#9ACD32;display-name=Cheery;emotes=;first-msg=0;flags=;"
     "id=0f6a2c1e-3b4d-4e5f-8a9b-0c1d2e3f4a5b;mod=0;room-id=1337;subscriber=0;tmi-sent-ts=1700000000003;turbo=0;"
     "user-id=66;user-type= :cheery!cheery@cheery.tmi.twitch.tv PRIVMSG #wombly :Cheer100 great stream"},
    {"reply",
     "@badge-info=;badges=moderator/1;color=#FF69B4;display-name=Ann;emotes=;first-msg=0;flags=;id=3f2e1d0c;mod=1;"
     "reply-parent-display-name=Bob;reply-parent-msg-body=hi\\severyone;reply-parent-msg-id=9a8b7c6d;"
     "reply-parent-user-id=77;reply-parent-user-login=bob;reply-thread-parent-msg-id=9a8b7c6d;"
     "reply-thread-parent-user-login=bob;room-id=1337;subscriber=0;tmi-sent-ts=1700000000004;turbo=0;user-id=88;"
     "user-type=mod :ann!ann@ann.tmi.twitch.tv PRIVMSG #wombly :@bob hi back"},
    {"first_message",
     "@badge-info=;badges=;color=#2E8B57;display-name=Newbie;emotes=;first-msg=1;flags=;id=11aa22bb;mod=0;"
     "returning-chatter=0;room-id=1337;subscriber=0;tmi-sent-ts=1700000000005;turbo=0;user-id=99;user-type= "
     ":newbie!newbie@newbie.tmi.twitch.tv PRIVMSG #wombly :hello everyone, first time here"},
    {"highlighted_message",
     "@badge-info=;badges=vip/1;color=#DAA520;display-name=Shiny;emotes=;first-msg=1;flags=;id=33cc44dd;mod=0;"
     "msg-id=highlighted-message;room-id=1337;subscriber=0;tmi-sent-ts=1700000000006;turbo=0;user-id=100;"
     "user-type= :shiny!shiny@shiny.tmi.twitch.tv PRIVMSG #wombly :look at me"},
    {"mention",
     "@badges=;color=#5F9EA0;display-name=Pinger;emotes=;id=55ee66ff;tmi-sent-ts=1700000000007;user-id=101 "
     ":pinger!pinger@pinger.tmi.twitch.tv PRIVMSG #wombly :hey @OrskWombly check https://example.com/clip"},
    {"cjk",
     "@badges=;color=#D2691E;display-name=\xE3\x82\xA6\xE3\x82\xA9\xE3\x83\xB3\xE3\x83\x96\xE3\x83\xAA\xE3\x83\xBC;"
     "emotes=25:6-10;id=77aa88bb;tmi-sent-ts=1700000000008;user-id=102 "
     ":wombly_jp!wombly_jp@wombly_jp.tmi.twitch.tv PRIVMSG #wombly :"
     "\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF Kappa"},
    {"emoji_next_to_emote",
     "@badges=;color=#FF7F50;display-name=Smiley;emotes=25:2-6;id=99cc00dd;tmi-sent-ts=1700000000009;user-id=103 "
     ":smiley!smiley@smiley.tmi.twitch.tv PRIVMSG #wombly :\xF0\x9F\x98\x80 Kappa\xF0\x9F\x98\x80"},
    {"usernotice",
     "@badge-info=subscriber/6;badges=subscriber/6;color=#FF4500;display-name=Subby;emotes=;flags=;id=ab12cd34;"
     "login=subby;mod=0;msg-id=resub;msg-param-cumulative-months=6;msg-param-months=0;"
     "msg-param-should-share-streak=0;msg-param-sub-plan=1000;room-id=1337;subscriber=1;"
     "system-msg=Subby\\ssubscribed\\sat\\sTier\\s1.\\sThey've\\ssubscribed\\sfor\\s6\\smonths!;"
     "tmi-sent-ts=1700000000010;user-id=104;user-type= :tmi.twitch.tv USERNOTICE #wombly :six months already"},
    {"broken_tags",
     "@badges=moderator/1,,bits/;color=#ZZZZZZ;display-name=;emotes=25:a-4,3-1,0-999,1-2,2-3;"
     "tmi-sent-ts=notanumber;id=\\\\ :broken!broken@broken.tmi.twitch.tv PRIVMSG #wombly :abcdef"},
    {"invalid_utf8",
     "@display-name=\xFF" "bad;color=#12345;emotes=1:0-0 :bad!bad@bad PRIVMSG #wombly :\xC3 ok \xE2\x82"},
    {"only_invisible",
     "@badges=;display-name=Ghost;id=g1;user-id=105 :ghost!ghost@ghost PRIVMSG #wombly :"
     "\xE2\x80\x8B \xE2\x81\xA0 \xEF\xBB\xBF  "},
};

}  // namespace wombly::test
