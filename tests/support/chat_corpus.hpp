// Generated Twitch chat of busy channels: IRC lines with the tags, badges,
// emotes, replies, links and mentions real chat has, in realistic shares.
// The same seed always gives the same lines, so benchmarks and tests (and the
// parser comparison script) measure the same input.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wombly::test {

// The random numbers of generated test input (xorshift64): the same seed
// gives the same numbers on every machine.
class Xorshift {
public:
    explicit Xorshift(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ULL + 1) {}
    uint64_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return state_;
    }
    uint64_t below(uint64_t n) { return next() % n; }

private:
    uint64_t state_;
};

class ChatCorpus {
public:
    // The emotes the lines type, the most used first: Twitch emotes (id and
    // code) and the codes of BetterTTV, FrankerFaceZ and 7TV emotes. As in
    // real chat a few are typed most of the time and most only now and then:
    // the n-th in proportion to n^-1.5. Empty lists take the built-in ones
    // below, typed evenly.
    struct Vocabulary {
        std::vector<std::pair<std::string, std::string>> twitch;
        std::vector<std::string> third_party;
    };

    explicit ChatCorpus(uint64_t seed = 1, Vocabulary vocabulary = {})
        : random_(seed),
          vocabulary_(std::move(vocabulary)),
          twitch_ranks_(rank_weights(vocabulary_.twitch.size())),
          third_party_ranks_(rank_weights(vocabulary_.third_party.size())) {}

    static constexpr std::string_view CHANNELS[] = {"wombly", "jabberloom", "orskplays", "kettle_tv"};

    // From now on the lines come in copies of `lines_per_copy` lines, each
    // copy from 600 chatters of its own, numbered from `first` up: as a long
    // evening brings new people all the time. Mentions and replies still
    // name the usual 600.
    void new_chatters_every(size_t lines_per_copy, uint64_t first) {
        copy_lines_ = lines_per_copy;
        copy_first_chatter_ = first;
        copy_line_ = 0;
    }

    // The next PRIVMSG (about one in forty is a USERNOTICE) in `channel`.
    std::string next_line(std::string_view channel) {
        uint64_t user = pick(600);
        if (copy_lines_ != 0) {
            user += copy_first_chatter_;
            if (++copy_line_ == copy_lines_) {
                copy_line_ = 0;
                copy_first_chatter_ += 600;
            }
        }
        const std::string login = user_login(user);
        std::string display = login;
        if (!display.empty()) display[0] = static_cast<char>(display[0] - 'a' + 'A');
        const bool notice = pick(40) == 0;

        std::string text;
        std::string emotes_tag;
        const int words = 1 + static_cast<int>(pick(6));
        bool mentioned = false;
        for (int w = 0; w < words; ++w) {
            if (!text.empty()) text += ' ';
            const uint64_t kind = pick(100);
            if (kind < 14) {
                // A Twitch emote: its position goes into the emotes tag.
                const auto [id, code] = twitch_emote();
                const size_t from = utf8_chars(text);
                text += code;
                const size_t to = utf8_chars(text) - 1;
                if (!emotes_tag.empty()) emotes_tag += '/';
                emotes_tag += std::string(id) + ":" + std::to_string(from) + "-" + std::to_string(to);
            } else if (kind < 24) {
                text += third_party_emote();
            } else if (kind < 26) {
                text += "https://clips.example.tv/" + std::string(WORDS[pick(std::size(WORDS))]) + "-" +
                        std::to_string(pick(100000));
            } else if (kind < 30 && !mentioned) {
                text += "@" + user_login(pick(600));
                mentioned = true;
            } else if (kind < 32) {
                text += "\xF0\x9F\x98\x82";  // an emoji
            } else {
                text += WORDS[pick(std::size(WORDS))];
            }
        }

        const uint64_t badge_kind = pick(10);
        std::string badges, badge_info;
        if (badge_kind < 4) {
            const uint64_t months = 1 + pick(48);
            badge_info = "subscriber/" + std::to_string(months);
            badges = "subscriber/" + std::to_string(months < 3 ? 0 : months < 6 ? 3 : months < 12 ? 6 : 12);
            if (pick(3) == 0) badges += ",premium/1";
        } else if (badge_kind == 4) {
            badges = "moderator/1,subscriber/12";
            badge_info = "subscriber/25";
        } else if (badge_kind == 5) {
            badges = "vip/1";
        } else if (badge_kind == 6) {
            badges = "bits/" + std::to_string(100 * (1 + pick(10)));
        } else if (badge_kind == 7) {
            badges = "premium/1";
        }

        std::string line = "@badge-info=" + badge_info + ";badges=" + badges;
        if (badge_kind == 6 && pick(4) == 0) line += ";bits=" + std::to_string(100 * (1 + pick(5)));
        line += ";client-nonce=" + hex(32);
        line += ";color=";
        if (pick(8) != 0) line += "#" + hex(6, true);
        line += ";display-name=" + display;
        line += ";emotes=" + emotes_tag;
        line += ";first-msg=";
        line += pick(50) == 0 ? "1" : "0";
        line += ";flags=;id=" + uuid();
        line += ";mod=";
        line += badge_kind == 4 ? "1" : "0";
        if (!notice && pick(12) == 0) {
            const uint64_t parent = pick(600);
            line += ";reply-parent-display-name=" + user_login(parent) +
                    ";reply-parent-msg-body=" + escaped(std::string(WORDS[pick(std::size(WORDS))]) + " " +
                                                        std::string(WORDS[pick(std::size(WORDS))]) + "; " +
                                                        std::string(WORDS[pick(std::size(WORDS))])) +
                    ";reply-parent-msg-id=" + uuid() + ";reply-parent-user-id=" + std::to_string(100000 + parent) +
                    ";reply-parent-user-login=" + user_login(parent) + ";reply-thread-parent-msg-id=" + uuid() +
                    ";reply-thread-parent-user-login=" + user_login(parent);
        }
        if (notice) {
            line += ";login=" + login + ";msg-id=resub;msg-param-cumulative-months=" + std::to_string(1 + pick(40)) +
                    ";msg-param-months=0;msg-param-should-share-streak=0;msg-param-sub-plan=1000;msg-param-sub-plan-name=" +
                    escaped("Channel Subscription (" + std::string(channel) + ")");
        }
        line += ";returning-chatter=0;room-id=" + std::to_string(room_id(channel));
        line += ";subscriber=";
        line += badge_kind < 5 ? "1" : "0";
        if (notice) line += ";system-msg=" + escaped(display + " subscribed at Tier 1. They've subscribed for 7 months!");
        line += ";tmi-sent-ts=" + std::to_string(1700000000000ULL + (counter_++) * 37);
        line += ";turbo=0;user-id=" + std::to_string(100000 + user);
        line += ";user-type=";
        if (badge_kind == 4) line += "mod";
        if (notice) {
            line += " :tmi.twitch.tv USERNOTICE #" + std::string(channel) + " :" + text;
        } else {
            line += " :" + login + "!" + login + "@" + login + ".tmi.twitch.tv PRIVMSG #" + std::string(channel) + " :" +
                    text;
        }
        return line;
    }

    // `count` lines spread over the four channels in turn.
    std::vector<std::string> lines(size_t count) {
        std::vector<std::string> out;
        out.reserve(count);
        for (size_t i = 0; i < count; ++i) out.push_back(next_line(CHANNELS[i % std::size(CHANNELS)]));
        return out;
    }

    struct TwitchEmote {
        std::string_view id;
        std::string_view code;
    };
    static constexpr TwitchEmote TWITCH_EMOTES[] = {
        {"25", "Kappa"},          {"88", "PogChamp"},     {"354", "4Head"},  {"1902", "Keepo"},
        {"305954156", "PogChamp"}, {"86", "BibleThump"}, {"41", "Kreygasm"}, {"425618", "LUL"},
        {"58765", "NotLikeThis"},
    };
    static constexpr std::string_view THIRD_PARTY_EMOTES[] = {
        "catJAM", "KEKW", "OMEGALUL", "monkaS", "Pepega", "PepeHands", "EZ", "Clap", "widepeepoHappy", "Sadge",
    };

    // The numeric id the lines of `channel` carry in their "room-id" tag.
    static uint64_t room_id(std::string_view channel) {
        uint64_t h = 1469598103934665603ULL;
        for (unsigned char c : channel) h = (h ^ c) * 1099511628211ULL;
        return 10000 + h % 90000000;
    }

private:
    static constexpr std::string_view WORDS[] = {
        "lol",  "that",   "was",     "insane", "gg",    "what",  "is",      "this",  "play",   "nice",
        "no",   "way",    "chat",    "he",     "is",    "so",    "good",    "today", "again",  "clip",
        "it",   "wait",   "true",    "same",   "w",     "l",     "ratio",   "real",  "hype",   "let's",
        "go",   "first",  "time",    "here",   "hello", "from",  "germany", "brazil", "mods",  "please",
        "ban",  "him",    "streamer", "better", "than", "last",  "stream",  "?",     "!!!",    "poggers",
    };

    uint64_t pick(uint64_t n) { return random_.below(n); }

    // Running sums of the ranks' weights, n^-1.5 in millionths.
    static std::vector<uint64_t> rank_weights(size_t count) {
        std::vector<uint64_t> sums;
        uint64_t sum = 0;
        for (size_t n = 1; n <= count; ++n) sums.push_back(sum += uint64_t(1e6 / std::pow(double(n), 1.5)));
        return sums;
    }
    size_t pick_ranked(const std::vector<uint64_t>& sums) {
        return size_t(std::upper_bound(sums.begin(), sums.end(), pick(sums.back())) - sums.begin());
    }
    std::pair<std::string_view, std::string_view> twitch_emote() {
        if (vocabulary_.twitch.empty()) {
            const TwitchEmote& e = TWITCH_EMOTES[pick(std::size(TWITCH_EMOTES))];
            return {e.id, e.code};
        }
        const auto& [id, code] = vocabulary_.twitch[pick_ranked(twitch_ranks_)];
        return {id, code};
    }
    std::string_view third_party_emote() {
        if (vocabulary_.third_party.empty()) return THIRD_PARTY_EMOTES[pick(std::size(THIRD_PARTY_EMOTES))];
        return vocabulary_.third_party[pick_ranked(third_party_ranks_)];
    }

    std::string hex(size_t digits, bool upper = false) {
        const char* alphabet = upper ? "0123456789ABCDEF" : "0123456789abcdef";
        std::string s;
        s.reserve(digits);
        for (size_t i = 0; i < digits; ++i) s += alphabet[pick(16)];
        return s;
    }
    std::string uuid() { return hex(8) + "-" + hex(4) + "-4" + hex(3) + "-a" + hex(3) + "-" + hex(12); }

    static std::string user_login(uint64_t user) {
        static constexpr std::string_view HEADS[] = {"orsk", "wavey", "pixel", "kettle", "moss", "lumen", "brisk",
                                                     "tundra", "quill", "nimbus"};
        static constexpr std::string_view TAILS[] = {"", "_tv", "fan", "42", "_", "plays", "lol", "99"};
        return std::string(HEADS[user % std::size(HEADS)]) + std::string(TAILS[(user / 10) % std::size(TAILS)]) +
               (user >= 80 ? std::to_string(user) : std::string());
    }
    static size_t utf8_chars(std::string_view s) {
        size_t n = 0;
        for (unsigned char c : s)
            if ((c & 0xC0) != 0x80) ++n;
        return n;
    }
    static std::string escaped(std::string_view v) {
        std::string out;
        for (char c : v) {
            if (c == ' ') out += "\\s";
            else if (c == ';') out += "\\:";
            else if (c == '\\') out += "\\\\";
            else out += c;
        }
        return out;
    }

    Xorshift random_;
    Vocabulary vocabulary_;
    std::vector<uint64_t> twitch_ranks_, third_party_ranks_;
    uint64_t counter_ = 0;
    size_t copy_lines_ = 0;  // 0: always the usual 600 chatters
    size_t copy_line_ = 0;
    uint64_t copy_first_chatter_ = 0;
};

}  // namespace wombly::test
