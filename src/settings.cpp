#include "settings.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <span>
#include <system_error>

#include "base/encoding.hpp"
#include "base/text.hpp"
#include "platform/durable_file.hpp"
#include "platform/platform.hpp"

namespace wombly {

namespace {

// ============================================================== reading
//
// nlohmann's own DOM keeps only the last of two equal keys, so the text is read
// through its SAX interface into a small tree that keeps every member in order.

struct JsonMember;

struct JsonValue {
    enum class Kind { Null, Bool, Integer, Unsigned, Float, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    int64_t integer = 0;
    uint64_t unsigned_integer = 0;
    double floating = 0;
    std::string string;
    std::vector<JsonValue> array;
    std::vector<JsonMember> object;  // in file order, repeated keys kept
};

struct JsonMember {
    std::string key;
    JsonValue value;
};

// Far deeper than any settings file; keeps hostile nesting from exhausting the stack.
constexpr size_t MAX_DEPTH = 64;

class TreeBuilder final : public nlohmann::json_sax<nlohmann::json> {
public:
    JsonValue root;
    std::string error;

    bool null() override { return put(JsonValue{}); }
    bool boolean(bool v) override {
        JsonValue j;
        j.kind = JsonValue::Kind::Bool;
        j.boolean = v;
        return put(std::move(j));
    }
    bool number_integer(number_integer_t v) override {
        JsonValue j;
        j.kind = JsonValue::Kind::Integer;
        j.integer = v;
        return put(std::move(j));
    }
    bool number_unsigned(number_unsigned_t v) override {
        JsonValue j;
        j.kind = JsonValue::Kind::Unsigned;
        j.unsigned_integer = v;
        return put(std::move(j));
    }
    bool number_float(number_float_t v, const string_t&) override {
        JsonValue j;
        j.kind = JsonValue::Kind::Float;
        j.floating = v;
        return put(std::move(j));
    }
    bool string(string_t& v) override {
        JsonValue j;
        j.kind = JsonValue::Kind::String;
        j.string = std::move(v);
        return put(std::move(j));
    }
    bool binary(binary_t&) override {
        error = "binary value";
        return false;
    }
    bool start_object(std::size_t) override { return open(JsonValue::Kind::Object); }
    bool key(string_t& k) override {
        pending_key_ = std::move(k);
        return true;
    }
    bool end_object() override {
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override { return open(JsonValue::Kind::Array); }
    bool end_array() override {
        stack_.pop_back();
        return true;
    }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
        error = "parse error at byte " + std::to_string(position) + ": " + ex.what();
        return false;
    }

private:
    std::vector<JsonValue*> stack_;
    std::string pending_key_;
    bool have_root_ = false;

    JsonValue* put(JsonValue v) {
        if (stack_.empty()) {
            root = std::move(v);
            have_root_ = true;
            return &root;
        }
        JsonValue* parent = stack_.back();
        if (parent->kind == JsonValue::Kind::Array) {
            parent->array.push_back(std::move(v));
            return &parent->array.back();
        }
        parent->object.push_back(JsonMember{std::move(pending_key_), std::move(v)});
        return &parent->object.back().value;
    }
    bool open(JsonValue::Kind kind) {
        if (stack_.size() >= MAX_DEPTH) {
            error = "nested too deeply";
            return false;
        }
        JsonValue v;
        v.kind = kind;
        stack_.push_back(put(std::move(v)));
        return true;
    }
};

struct ReadError {
    std::string message;
};

[[noreturn]] void fail(std::string message) { throw ReadError{std::move(message)}; }

std::variant<JsonValue, std::string> parse_tree(std::string_view text) {
    TreeBuilder builder;
    try {
        // strict: only white space may follow the value
        const bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder,
                                                  nlohmann::json::input_format_t::json, true, false);
        if (!ok) return builder.error.empty() ? std::string("invalid JSON") : builder.error;
    } catch (const std::exception& ex) {
        return std::string(ex.what());
    }
    return std::move(builder.root);
}

const char* kind_name(const JsonValue& v) {
    switch (v.kind) {
        case JsonValue::Kind::Null: return "null";
        case JsonValue::Kind::Bool: return "a boolean";
        case JsonValue::Kind::Integer:
        case JsonValue::Kind::Unsigned:
        case JsonValue::Kind::Float: return "a number";
        case JsonValue::Kind::String: return "a string";
        case JsonValue::Kind::Array: return "an array";
        case JsonValue::Kind::Object: return "an object";
    }
    return "a value";
}

[[noreturn]] void wrong_type(const JsonValue& v, std::string_view expected) {
    fail("invalid type: " + std::string(kind_name(v)) + ", expected " + std::string(expected));
}

bool read_bool(const JsonValue& v) {
    if (v.kind != JsonValue::Kind::Bool) wrong_type(v, "a boolean");
    return v.boolean;
}

uint64_t read_unsigned(const JsonValue& v) {
    if (v.kind == JsonValue::Kind::Unsigned) return v.unsigned_integer;
    if (v.kind == JsonValue::Kind::Integer) {
        if (v.integer < 0) fail("invalid value: " + std::to_string(v.integer) + ", expected an unsigned integer");
        return static_cast<uint64_t>(v.integer);
    }
    wrong_type(v, "an unsigned integer");
}

float read_float(const JsonValue& v) {
    switch (v.kind) {
        case JsonValue::Kind::Float: return static_cast<float>(v.floating);
        case JsonValue::Kind::Integer: return static_cast<float>(v.integer);
        case JsonValue::Kind::Unsigned: return static_cast<float>(v.unsigned_integer);
        default: wrong_type(v, "a number");
    }
}

std::string read_string(const JsonValue& v) {
    if (v.kind != JsonValue::Kind::String) wrong_type(v, "a string");
    return v.string;
}

template <class T, class F>
std::vector<T> read_list(const JsonValue& v, F&& read_one) {
    if (v.kind != JsonValue::Kind::Array) wrong_type(v, "an array");
    std::vector<T> out;
    out.reserve(v.array.size());
    for (const auto& item : v.array) out.push_back(read_one(item));
    return out;
}

std::optional<std::pair<float, float>> read_float_pair(const JsonValue& v) {
    if (v.kind == JsonValue::Kind::Null) return std::nullopt;
    if (v.kind != JsonValue::Kind::Array) wrong_type(v, "an array of two numbers");
    if (v.array.size() != 2) fail("invalid length " + std::to_string(v.array.size()) + ", expected two numbers");
    return std::make_pair(read_float(v.array[0]), read_float(v.array[1]));
}

// Reads a record given as an object (known keys in any order, unknown keys
// skipped, a known key twice an error) or as an array of its values in key
// order (at most one per key). Calls on_field(index, value) for every value
// given and returns which indices were given.
template <size_t N, class F>
std::array<bool, N> read_record(const JsonValue& v, const std::array<std::string_view, N>& keys,
                                std::string_view record, F&& on_field) {
    std::array<bool, N> seen{};
    if (v.kind == JsonValue::Kind::Object) {
        for (const auto& [key, value] : v.object) {
            for (size_t i = 0; i < N; ++i) {
                if (key != keys[i]) continue;
                if (seen[i]) fail("duplicate field `" + key + "`");
                seen[i] = true;
                on_field(i, value);
                break;
            }
        }
    } else if (v.kind == JsonValue::Kind::Array) {
        if (v.array.size() > N) {
            fail("invalid length " + std::to_string(v.array.size()) + ", expected " + std::string(record) +
                 " with at most " + std::to_string(N) + " elements");
        }
        for (size_t i = 0; i < v.array.size(); ++i) {
            seen[i] = true;
            on_field(i, v.array[i]);
        }
    } else {
        wrong_type(v, record);
    }
    return seen;
}

template <size_t N>
void require(const std::array<bool, N>& seen, const std::array<std::string_view, N>& keys, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (!seen[i]) fail("missing field `" + std::string(keys[i]) + "`");
    }
}

Platform read_platform(const JsonValue& v) {
    auto by_name = [](const std::string& name) {
        if (name == "Twitch") return Platform::Twitch;
        if (name == "YouTube") return Platform::YouTube;
        fail("unknown variant `" + name + "`, expected `Twitch` or `YouTube`");
    };
    if (v.kind == JsonValue::Kind::String) return by_name(v.string);
    if (v.kind == JsonValue::Kind::Object && v.object.size() == 1 &&
        v.object[0].value.kind == JsonValue::Kind::Null) {
        return by_name(v.object[0].key);
    }
    wrong_type(v, "a platform name");
}

Source read_source(const JsonValue& v) {
    static constexpr std::array<std::string_view, 2> KEYS{"platform", "name"};
    Source s;
    const auto seen = read_record(v, KEYS, "struct Source", [&](size_t i, const JsonValue& f) {
        if (i == 0) s.platform = read_platform(f);
        else s.name = read_string(f);
    });
    require(seen, KEYS, 2);
    return s;
}

SplitConfig read_split(const JsonValue& v) {
    static constexpr std::array<std::string_view, 1> KEYS{"sources"};
    SplitConfig split;
    read_record(v, KEYS, "struct SplitConfig",
                [&](size_t, const JsonValue& f) { split.sources = read_list<Source>(f, read_source); });
    return split;
}

TabConfig read_tab(const JsonValue& v) {
    static constexpr std::array<std::string_view, 2> KEYS{"title", "splits"};
    TabConfig tab;
    read_record(v, KEYS, "struct TabConfig", [&](size_t i, const JsonValue& f) {
        if (i == 0) tab.title = read_string(f);
        else tab.splits = read_list<SplitConfig>(f, read_split);
    });
    return tab;
}

// A protected token that cannot be recovered leaves the account out, not the file.
std::optional<Account> read_account(const JsonValue& v) {
    if (v.kind == JsonValue::Kind::Null) return std::nullopt;
    static constexpr std::array<std::string_view, 5> KEYS{"login", "user_id", "token", "client_id", "token_protected"};
    Account a;
    std::string protected_token;
    const auto seen = read_record(v, KEYS, "struct Account", [&](size_t i, const JsonValue& f) {
        switch (i) {
            case 0: a.login = read_string(f); break;
            case 1: a.user_id = read_string(f); break;
            case 2: a.token = read_string(f); break;
            case 3: a.client_id = read_string(f); break;
            default: protected_token = read_string(f); break;
        }
    });
    require(seen, KEYS, 4);
    if (!protected_token.empty()) {
        const auto raw = base64_decode(protected_token);
        if (!raw) return std::nullopt;
        auto plain = platform::unprotect_for_user(platform::Bytes(raw->begin(), raw->end()));
        auto* bytes = std::get_if<platform::Bytes>(&plain);
        if (!bytes) return std::nullopt;
        a.token.assign(bytes->begin(), bytes->end());
    }
    return a;
}

constexpr std::array<std::string_view, 29> SETTINGS_KEYS{
    "tabs", "selected_tab", "account", "twitch_client_id", "font_size", "ui_scale", "show_timestamps",
    "timestamp_24h", "timestamp_seconds", "show_badges", "show_platform_tags", "alternate_rows",
    "separator_lines", "animate_emotes", "bold_usernames", "readable_colors", "compact_emotes",
    "message_limit", "pause_on_hover", "load_recent_messages", "show_deleted", "highlight_own_name",
    "highlight_words", "highlight_sound", "flash_taskbar", "auto_update", "always_on_top", "window_size",
    "window_pos"};

Settings read_settings(const JsonValue& v) {
    Settings s = Settings::default_settings();
    bool* const flags[] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                           &s.show_timestamps, &s.timestamp_24h, &s.timestamp_seconds, &s.show_badges,
                           &s.show_platform_tags, &s.alternate_rows, &s.separator_lines, &s.animate_emotes,
                           &s.bold_usernames, &s.readable_colors, &s.compact_emotes, nullptr,
                           &s.pause_on_hover, &s.load_recent_messages, &s.show_deleted, &s.highlight_own_name,
                           nullptr, &s.highlight_sound, &s.flash_taskbar, &s.auto_update, &s.always_on_top};
    read_record(v, SETTINGS_KEYS, "struct Settings", [&](size_t i, const JsonValue& f) {
        switch (i) {
            case 0: s.tabs = read_list<TabConfig>(f, read_tab); break;
            case 1: s.selected_tab = read_unsigned(f); break;
            case 2: s.account = read_account(f); break;
            case 3: s.twitch_client_id = read_string(f); break;
            case 4: s.font_size = read_float(f); break;
            case 5: s.ui_scale = read_float(f); break;
            case 17: s.message_limit = read_unsigned(f); break;
            case 22: s.highlight_words = read_list<std::string>(f, read_string); break;
            case 27: s.window_size = read_float_pair(f); break;
            case 28: s.window_pos = read_float_pair(f); break;
            default: *flags[i] = read_bool(f); break;
        }
    });
    return s;
}

// ============================================================== writing

// Shortest text that reads back to the same 32-bit value, always with a
// fraction or an exponent so it reads as a float ("14.0", "1.25", "1e20").
std::string format_float(float value) {
    char buf[64];
    const float magnitude = std::fabs(value);
    const bool scientific = magnitude != 0.0f && (magnitude >= 1e16f || magnitude < 1e-5f);
    const auto res = std::to_chars(buf, buf + sizeof buf, value,
                                   scientific ? std::chars_format::scientific : std::chars_format::fixed);
    std::string out(buf, res.ptr);
    if (scientific) {
        // "1e+20" -> "1e20", "1.5e-07" -> "1.5e-7"
        const size_t e = out.find('e');
        std::string mantissa = out.substr(0, e);
        std::string exponent = out.substr(e + 1);
        bool negative = false;
        if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) {
            negative = exponent[0] == '-';
            exponent.erase(0, 1);
        }
        while (exponent.size() > 1 && exponent[0] == '0') exponent.erase(0, 1);
        return mantissa + "e" + (negative ? "-" : "") + exponent;
    }
    if (out.find('.') == std::string::npos) out += ".0";
    return out;
}

class JsonWriter {
public:
    explicit JsonWriter(bool pretty) : pretty_(pretty) {}

    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }

    void key(std::string_view k) {
        element_prefix();
        write_string(k);
        out_ += pretty_ ? ": " : ":";
        after_key_ = true;
    }
    void null() { scalar("null"); }
    void boolean(bool b) { scalar(b ? "true" : "false"); }
    void unsigned_integer(uint64_t v) { scalar(std::to_string(v)); }
    void floating(float v) { scalar(format_float(v)); }
    void string(std::string_view s) {
        value_prefix();
        write_string(s);
    }

    std::string take() { return std::move(out_); }

private:
    bool pretty_;
    bool after_key_ = false;
    std::vector<bool> has_elements_;
    std::string out_;

    void newline_indent(size_t depth) {
        out_.push_back('\n');
        out_.append(depth * 2, ' ');
    }
    void element_prefix() {
        if (has_elements_.empty()) return;
        if (has_elements_.back()) out_.push_back(',');
        has_elements_.back() = true;
        if (pretty_) newline_indent(has_elements_.size());
    }
    void value_prefix() {
        if (after_key_) {
            after_key_ = false;
            return;
        }
        element_prefix();
    }
    void scalar(std::string_view text) {
        value_prefix();
        out_ += text;
    }
    void open(char bracket) {
        value_prefix();
        out_.push_back(bracket);
        has_elements_.push_back(false);
    }
    void close(char bracket) {
        const bool had = has_elements_.back();
        has_elements_.pop_back();
        if (had && pretty_) newline_indent(has_elements_.size());
        out_.push_back(bracket);
    }
    // JSON escapes; non-ASCII stays UTF-8. A malformed byte becomes U+FFFD so
    // the file always reads back (the reader rejects text that is not UTF-8).
    void write_string(std::string_view s) {
        out_.push_back('"');
        for (size_t pos = 0; pos < s.size();) {
            const auto byte = static_cast<unsigned char>(s[pos]);
            if (byte >= 0x80) {
                const Utf8Char c = decode_utf8_char(s, pos);
                if (c.cp == INVALID_UTF8_CHAR && c.length == 1) append_utf8(out_, INVALID_UTF8_CHAR);
                else out_.append(s.substr(pos, c.length));
                pos += c.length;
                continue;
            }
            ++pos;
            switch (byte) {
                case '"': out_ += "\\\""; break;
                case '\\': out_ += "\\\\"; break;
                case '\b': out_ += "\\b"; break;
                case '\f': out_ += "\\f"; break;
                case '\n': out_ += "\\n"; break;
                case '\r': out_ += "\\r"; break;
                case '\t': out_ += "\\t"; break;
                default:
                    if (byte < 0x20) {
                        char buf[8];
                        std::snprintf(buf, sizeof buf, "\\u%04x", byte);
                        out_ += buf;
                    } else {
                        out_.push_back(static_cast<char>(byte));
                    }
            }
        }
        out_.push_back('"');
    }
};

enum class TokenForm { InMemory, Protected };

void write_source(JsonWriter& w, const Source& s) {
    w.begin_object();
    w.key("platform");
    w.string(s.platform == Platform::Twitch ? "Twitch" : "YouTube");
    w.key("name");
    w.string(s.name);
    w.end_object();
}

void write_account(JsonWriter& w, const std::optional<Account>& account, TokenForm form) {
    std::string protected_token;
    if (account && form == TokenForm::Protected) {
        auto result = platform::protect_for_user(platform::Bytes(account->token.begin(), account->token.end()));
        if (auto* bytes = std::get_if<platform::Bytes>(&result)) {
            protected_token = base64_encode(*bytes);
        } else {
            // Never write the token in clear: without protection the login is not kept.
            w.null();
            return;
        }
    }
    if (!account) {
        w.null();
        return;
    }
    w.begin_object();
    w.key("login");
    w.string(account->login);
    w.key("user_id");
    w.string(account->user_id);
    w.key("token");
    w.string(form == TokenForm::Protected ? std::string_view() : std::string_view(account->token));
    w.key("client_id");
    w.string(account->client_id);
    if (form == TokenForm::Protected) {
        w.key("token_protected");
        w.string(protected_token);
    }
    w.end_object();
}

// A value that is not finite would be written as null, which the reader
// rejects: the key's default is written in its place.
void write_float_or(JsonWriter& w, float value, float fallback) { w.floating(std::isfinite(value) ? value : fallback); }

void write_pair(JsonWriter& w, const std::optional<std::pair<float, float>>& pair) {
    if (!pair || !std::isfinite(pair->first) || !std::isfinite(pair->second)) {
        w.null();
        return;
    }
    w.begin_array();
    w.floating(pair->first);
    w.floating(pair->second);
    w.end_array();
}

std::string serialize(const Settings& s, bool pretty, TokenForm form) {
    const Settings defaults;
    JsonWriter w(pretty);
    w.begin_object();
    w.key("tabs");
    w.begin_array();
    for (const auto& tab : s.tabs) {
        w.begin_object();
        w.key("title");
        w.string(tab.title);
        w.key("splits");
        w.begin_array();
        for (const auto& split : tab.splits) {
            w.begin_object();
            w.key("sources");
            w.begin_array();
            for (const auto& source : split.sources) write_source(w, source);
            w.end_array();
            w.end_object();
        }
        w.end_array();
        w.end_object();
    }
    w.end_array();
    w.key("selected_tab");
    w.unsigned_integer(s.selected_tab);
    w.key("account");
    write_account(w, s.account, form);
    w.key("twitch_client_id");
    w.string(s.twitch_client_id);
    w.key("font_size");
    write_float_or(w, s.font_size, defaults.font_size);
    w.key("ui_scale");
    write_float_or(w, s.ui_scale, defaults.ui_scale);
    const std::pair<std::string_view, bool> flags_a[] = {
        {"show_timestamps", s.show_timestamps}, {"timestamp_24h", s.timestamp_24h},
        {"timestamp_seconds", s.timestamp_seconds}, {"show_badges", s.show_badges},
        {"show_platform_tags", s.show_platform_tags}, {"alternate_rows", s.alternate_rows},
        {"separator_lines", s.separator_lines}, {"animate_emotes", s.animate_emotes},
        {"bold_usernames", s.bold_usernames}, {"readable_colors", s.readable_colors},
        {"compact_emotes", s.compact_emotes}};
    for (const auto& [k, v] : flags_a) {
        w.key(k);
        w.boolean(v);
    }
    w.key("message_limit");
    w.unsigned_integer(s.message_limit);
    const std::pair<std::string_view, bool> flags_b[] = {
        {"pause_on_hover", s.pause_on_hover}, {"load_recent_messages", s.load_recent_messages},
        {"show_deleted", s.show_deleted}, {"highlight_own_name", s.highlight_own_name}};
    for (const auto& [k, v] : flags_b) {
        w.key(k);
        w.boolean(v);
    }
    w.key("highlight_words");
    w.begin_array();
    for (const auto& word : s.highlight_words) w.string(word);
    w.end_array();
    const std::pair<std::string_view, bool> flags_c[] = {
        {"highlight_sound", s.highlight_sound}, {"flash_taskbar", s.flash_taskbar},
        {"auto_update", s.auto_update}, {"always_on_top", s.always_on_top}};
    for (const auto& [k, v] : flags_c) {
        w.key(k);
        w.boolean(v);
    }
    w.key("window_size");
    write_pair(w, s.window_size);
    w.key("window_pos");
    write_pair(w, s.window_pos);
    w.end_object();
    return w.take();
}

std::optional<std::string> read_whole_file(const std::filesystem::path& file, bool& exists) {
    std::error_code ec;
    const auto status = std::filesystem::status(file, ec);
    exists = status.type() != std::filesystem::file_type::not_found;
    if (status.type() != std::filesystem::file_type::regular) return std::nullopt;
    try {
        std::ifstream in(file, std::ios::binary);
        if (!in) return std::nullopt;
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad()) return std::nullopt;
        return bytes;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The settings of one file: nothing when it is missing, else the record or
// why it was rejected.
std::optional<std::variant<Settings, std::string>> read_settings_at(const std::filesystem::path& file) {
    bool exists = false;
    const auto bytes = read_whole_file(file, exists);
    if (!bytes) {
        if (!exists) return std::nullopt;
        return std::string("cannot read the settings file");
    }
    return Settings::deserialize(*bytes);
}

std::span<const uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The file about to be replaced becomes the last good copy, when it is one.
// Keeping it is worth a try but no reason to lose the save: the settings
// file itself is written whole or not at all.
void keep_last_good_copy(const std::filesystem::path& folder) {
    bool exists = false;
    const auto bytes = read_whole_file(folder / SETTINGS_FILE_NAME, exists);
    if (!bytes || !std::holds_alternative<Settings>(Settings::deserialize(*bytes))) return;
    (void)platform::write_file_durably(folder / SETTINGS_BACKUP_FILE_NAME, bytes_of(*bytes));
}

}  // namespace

// ============================================================== public

Settings Settings::default_settings() {
    Settings s;
    s.tabs = {TabConfig{"", {SplitConfig{{Source{Platform::Twitch, "orskwombly"}, Source{Platform::YouTube, "@OrskWombly"}}}}}};
    return s;
}

std::variant<Settings, std::string> Settings::deserialize(std::string_view text) {
    auto tree = parse_tree(text);
    if (auto* err = std::get_if<std::string>(&tree)) return *err;
    try {
        return read_settings(std::get<JsonValue>(tree));
    } catch (const ReadError& e) {
        return e.message;
    }
}

std::string Settings::to_json_compact() const { return serialize(*this, false, TokenForm::InMemory); }

std::string Settings::to_json_pretty() const { return serialize(*this, true, TokenForm::Protected); }

std::variant<UpdateInfo, std::string> UpdateInfo::deserialize(std::string_view text) {
    auto tree = parse_tree(text);
    if (auto* err = std::get_if<std::string>(&tree)) return *err;
    try {
        static constexpr std::array<std::string_view, 7> KEYS{"version",   "sha256",   "file", "notes",
                                                              "signature", "platform", "size"};
        UpdateInfo info;
        const auto seen = read_record(std::get<JsonValue>(tree), KEYS, "struct UpdateInfo", [&](size_t i, const JsonValue& f) {
            switch (i) {
                case 0: info.version = read_string(f); break;
                case 1: info.sha256 = read_string(f); break;
                case 2: info.file = read_string(f); break;
                case 3: info.notes = read_string(f); break;
                case 4:
                    if (f.kind == JsonValue::Kind::String) info.signature = f.string;
                    break;
                case 5: info.platform = read_string(f); break;
                default: info.size = read_unsigned(f); break;
            }
        });
        require(seen, KEYS, 3);
        return info;
    } catch (const ReadError& e) {
        return e.message;
    }
}

std::filesystem::path config_dir() {
    if (auto appdata = platform::env_var("APPDATA")) return platform::path_from_utf8(*appdata) / "WomblyJabberloom";
    if (auto home = platform::env_var("HOME")) return platform::path_from_utf8(*home) / ".config" / "WomblyJabberloom";
    return std::filesystem::path(".") / "WomblyJabberloom";
}

SettingsLoad load_settings_file(const std::filesystem::path& folder) {
    SettingsLoad load;
    load.settings = Settings::default_settings();
    auto current = read_settings_at(folder / SETTINGS_FILE_NAME);
    if (current) {
        if (auto* settings = std::get_if<Settings>(&*current)) {
            load.settings = std::move(*settings);
            return load;
        }
        load.rejected = true;
        load.error = std::get<std::string>(*current);
    }
    auto backup = read_settings_at(folder / SETTINGS_BACKUP_FILE_NAME);
    if (backup && std::holds_alternative<Settings>(*backup)) {
        load.settings = std::move(std::get<Settings>(*backup));
        load.restored_from_backup = true;
    }
    return load;
}

std::optional<std::string> write_settings_file(const Settings& settings, const std::filesystem::path& folder,
                                               bool keep_rejected_file) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return "cannot create " + platform::path_to_utf8(folder) + ": " + ec.message();

    const auto target = folder / SETTINGS_FILE_NAME;
    if (keep_rejected_file) {
        // The rejected file may hold the user's tabs and login: keep its bytes
        // beside the new one instead of destroying them.
        const std::error_code error = platform::rename_durably(target, folder / SETTINGS_BAD_FILE_NAME);
        if (error && std::filesystem::exists(target, ec))
            return "cannot keep the rejected settings file: " + error.message();
    } else {
        keep_last_good_copy(folder);
    }
    const std::string text = settings.to_json_pretty();
    if (const std::error_code error = platform::write_file_durably(target, bytes_of(text)))
        return "cannot replace " + platform::path_to_utf8(target) + ": " + error.message();
    return std::nullopt;
}

std::pair<float, float> physical_to_native_points(std::pair<float, float> physical_pixels,
                                                  float native_pixels_per_point) {
    const float ppp = std::isfinite(native_pixels_per_point) && native_pixels_per_point > 0.0f ? native_pixels_per_point : 1.0f;
    return {physical_pixels.first / ppp, physical_pixels.second / ppp};
}

void refresh_window_layout(Settings& settings, const WindowReport& report) {
    if (report.inner_size_pixels) {
        settings.window_size = physical_to_native_points(*report.inner_size_pixels, report.native_pixels_per_point);
    }
    if (report.outer_pos_pixels) {
        settings.window_pos = physical_to_native_points(*report.outer_pos_pixels, report.native_pixels_per_point);
    }
}

}  // namespace wombly
