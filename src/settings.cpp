#include "settings.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <span>
#include <system_error>

#include "base/encoding.hpp"
#include "base/text.hpp"
#include "platform/durable_file.hpp"
#include "platform/platform.hpp"
#include "strict_json.hpp"

namespace wombly {

namespace {

using strict_json::Value;

// ============================================================== the records
//
// Each record of the file is one table of its keys, in the order the file
// writes them, each with the member that holds its value. The member's type
// is the key's kind: it picks how the value is read and how it is written,
// so reading and writing go by the same table. The account, whose file form
// differs from its form in memory, has a table of its own below.

template <class Record, class... Kinds>
struct Key {
    std::string_view name;
    std::variant<Kinds Record::*...> member;
};

// Form<R>: record R's name in errors, how many of its first keys must be
// given, and its keys.
template <class Record>
struct Form;

template <>
struct Form<Source> {
    static constexpr std::string_view name = "struct Source";
    static constexpr size_t required = 2;
    static constexpr Key<Source, Platform, std::string> keys[] = {
        {"platform", &Source::platform},
        {"name", &Source::name},
    };
};

template <>
struct Form<SplitConfig> {
    static constexpr std::string_view name = "struct SplitConfig";
    static constexpr size_t required = 0;
    static constexpr Key<SplitConfig, std::vector<Source>> keys[] = {
        {"sources", &SplitConfig::sources},
    };
};

template <>
struct Form<TabConfig> {
    static constexpr std::string_view name = "struct TabConfig";
    static constexpr size_t required = 0;
    static constexpr Key<TabConfig, std::string, std::vector<SplitConfig>> keys[] = {
        {"title", &TabConfig::title},
        {"splits", &TabConfig::splits},
    };
};

using FloatPair = std::optional<std::pair<float, float>>;

template <>
struct Form<Settings> {
    static constexpr std::string_view name = "struct Settings";
    static constexpr size_t required = 0;  // a missing key keeps its default
    static constexpr Key<Settings, std::vector<TabConfig>, uint64_t, std::optional<Account>, std::string, float, bool,
                         std::vector<std::string>, FloatPair>
        keys[] = {
            {"tabs", &Settings::tabs},
            {"selected_tab", &Settings::selected_tab},
            {"account", &Settings::account},
            {"twitch_client_id", &Settings::twitch_client_id},
            {"font_size", &Settings::font_size},
            {"ui_scale", &Settings::ui_scale},
            {"show_timestamps", &Settings::show_timestamps},
            {"timestamp_24h", &Settings::timestamp_24h},
            {"timestamp_seconds", &Settings::timestamp_seconds},
            {"show_badges", &Settings::show_badges},
            {"show_platform_tags", &Settings::show_platform_tags},
            {"alternate_rows", &Settings::alternate_rows},
            {"separator_lines", &Settings::separator_lines},
            {"animate_emotes", &Settings::animate_emotes},
            {"bold_usernames", &Settings::bold_usernames},
            {"readable_colors", &Settings::readable_colors},
            {"compact_emotes", &Settings::compact_emotes},
            {"message_limit", &Settings::message_limit},
            {"pause_on_hover", &Settings::pause_on_hover},
            {"load_recent_messages", &Settings::load_recent_messages},
            {"show_deleted", &Settings::show_deleted},
            {"highlight_own_name", &Settings::highlight_own_name},
            {"highlight_words", &Settings::highlight_words},
            {"highlight_sound", &Settings::highlight_sound},
            {"flash_taskbar", &Settings::flash_taskbar},
            {"auto_update", &Settings::auto_update},
            {"always_on_top", &Settings::always_on_top},
            {"window_size", &Settings::window_size},
            {"window_pos", &Settings::window_pos},
        };
};

template <class Record>
concept TableRecord = requires { Form<Record>::keys; };

constexpr auto key_name = [](const auto& key) { return key.name; };

// The account's keys in file order, each with its text. The token is plain in
// memory; the file holds it protected in `token_protected`, a key that only
// the file form has (hence last), and `token` empty.
using AccountFields = std::array<std::pair<std::string_view, std::string*>, 5>;
constexpr size_t ACCOUNT_KEYS_IN_MEMORY = 4;

AccountFields account_fields(Account& a, std::string& token_protected) {
    return {{{"login", &a.login},
             {"user_id", &a.user_id},
             {"token", &a.token},
             {"client_id", &a.client_id},
             {"token_protected", &token_protected}}};
}

// ============================================================== reading
//
// read_value(value, out) for each kind of value the file holds. Lists and
// records read their elements through the others, so all are declared first.

void read_value(const Value& v, bool& out);
void read_value(const Value& v, uint64_t& out);
void read_value(const Value& v, float& out);
void read_value(const Value& v, std::string& out);
void read_value(const Value& v, Platform& out);
void read_value(const Value& v, FloatPair& out);
void read_account(const Value& v, Settings& out);
template <class T>
void read_value(const Value& v, std::vector<T>& out);
template <TableRecord Record>
void read_value(const Value& v, Record& out);

void read_value(const Value& v, bool& out) { out = strict_json::boolean(v); }
void read_value(const Value& v, uint64_t& out) { out = strict_json::unsigned_integer(v); }
void read_value(const Value& v, float& out) { out = strict_json::number(v); }
void read_value(const Value& v, std::string& out) { out = strict_json::string(v); }

template <class T>
void read_value(const Value& v, std::vector<T>& out) {
    if (v.kind != Value::Kind::Array) strict_json::wrong_type(v, "an array");
    std::vector<T> items(v.array.size());
    for (size_t i = 0; i < items.size(); ++i) read_value(v.array[i], items[i]);
    out = std::move(items);
}

template <class Record, class T>
void read_member(const Value& v, Record& out, T Record::*member) {
    read_value(v, out.*member);
}
// The account may come back locked, which the settings hold beside it.
void read_member(const Value& v, Settings& out, std::optional<Account> Settings::*) { read_account(v, out); }

// A key that is not given keeps the value `out` holds.
template <TableRecord Record>
void read_value(const Value& v, Record& out) {
    using F = Form<Record>;
    strict_json::record(
        v, F::keys, F::name, F::required,
        [&](size_t i, const Value& field) {
            std::visit([&](auto member) { read_member(field, out, member); }, F::keys[i].member);
        },
        key_name);
}

void read_value(const Value& v, Platform& out) {
    auto by_name = [](const std::string& name) {
        if (name == "Twitch") return Platform::Twitch;
        if (name == "YouTube") return Platform::YouTube;
        strict_json::fail("unknown variant `" + name + "`, expected `Twitch` or `YouTube`");
    };
    if (v.kind == Value::Kind::String) {
        out = by_name(v.string);
    } else if (v.kind == Value::Kind::Object && v.object.size() == 1 && v.object[0].value.kind == Value::Kind::Null) {
        out = by_name(v.object[0].key);
    } else {
        strict_json::wrong_type(v, "a platform name");
    }
}

void read_value(const Value& v, FloatPair& out) {
    if (v.kind == Value::Kind::Null) {
        out.reset();
        return;
    }
    if (v.kind != Value::Kind::Array) strict_json::wrong_type(v, "an array of two numbers");
    if (v.array.size() != 2) strict_json::fail("invalid length " + std::to_string(v.array.size()) + ", expected two numbers");
    out = std::make_pair(strict_json::number(v.array[0]), strict_json::number(v.array[1]));
}

// The plain token of a protected one, or why it cannot be had.
struct UnlockedToken {
    std::optional<std::string> token;
    std::string failure;
};
UnlockedToken unlock_token(const std::string& token_protected) {
    const auto raw = base64_decode(token_protected);
    if (!raw) return {std::nullopt, "the saved token is not Base64"};
    auto plain = platform::unprotect_for_user(platform::Bytes(raw->begin(), raw->end()));
    if (auto* error = std::get_if<std::string>(&plain)) return {std::nullopt, std::move(*error)};
    const auto& bytes = std::get<platform::Bytes>(plain);
    return {std::string(bytes.begin(), bytes.end()), {}};
}

// The protected form of the token this run last read or wrote. When the
// protection fails at a save (the key unreadable for a moment), the same
// token is written as it was before instead of the login being dropped.
class RememberedProtection {
public:
    void remember(const std::string& token, const std::string& token_protected) {
        std::lock_guard lock(mutex_);
        token_ = token;
        token_protected_ = token_protected;
    }
    std::optional<std::string> of(const std::string& token) const {
        std::lock_guard lock(mutex_);
        if (token_protected_.empty() || token != token_) return std::nullopt;
        return token_protected_;
    }

private:
    mutable std::mutex mutex_;
    std::string token_;
    std::string token_protected_;
};
RememberedProtection& remembered_protection() {
    static RememberedProtection remembered;
    return remembered;
}

// A protected token that cannot be recovered leaves the account out, not the
// file, and keeps it locked as it was read.
void read_account(const Value& v, Settings& out) {
    out.account.reset();
    out.locked_account.reset();
    if (v.kind == Value::Kind::Null) return;
    Account a;
    std::string protected_token;
    const AccountFields fields = account_fields(a, protected_token);
    strict_json::record(v, fields, "struct Account", ACCOUNT_KEYS_IN_MEMORY,
                        [&](size_t i, const Value& f) { read_value(f, *fields[i].second); },
                        [](const auto& field) { return field.first; });
    if (protected_token.empty()) {
        out.account = std::move(a);
        return;
    }
    UnlockedToken unlocked = unlock_token(protected_token);
    if (!unlocked.token) {
        out.locked_account = LockedAccount{std::move(a), std::move(protected_token), std::move(unlocked.failure)};
        return;
    }
    a.token = std::move(*unlocked.token);
    remembered_protection().remember(a.token, protected_token);
    out.account = std::move(a);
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

// Where the values go, and the form the account's token takes there.
struct Out {
    JsonWriter& json;
    TokenForm token_form;
};

// write_value(out, value) for each kind of value the file holds, declared
// first for the same reason as the readers.

void write_value(Out& out, bool value);
void write_value(Out& out, uint64_t value);
void write_value(Out& out, float value);
void write_value(Out& out, const std::string& value);
void write_value(Out& out, Platform value);
void write_value(Out& out, const FloatPair& value);
void write_account(Out& out, const Settings& settings);
template <class T>
void write_value(Out& out, const std::vector<T>& items);
template <TableRecord Record>
void write_value(Out& out, const Record& record);

void write_value(Out& out, bool value) { out.json.boolean(value); }
void write_value(Out& out, uint64_t value) { out.json.unsigned_integer(value); }
void write_value(Out& out, float value) { out.json.floating(value); }
void write_value(Out& out, const std::string& value) { out.json.string(value); }
void write_value(Out& out, Platform value) { out.json.string(value == Platform::Twitch ? "Twitch" : "YouTube"); }

template <class T>
void write_value(Out& out, const std::vector<T>& items) {
    out.json.begin_array();
    for (const T& item : items) write_value(out, item);
    out.json.end_array();
}

// A float that is not finite would be written as null, which the reader
// rejects: the key's default is written in its place.
template <class T>
const T& finite_or(const T& value, const T&) {
    return value;
}
float finite_or(float value, float fallback) { return std::isfinite(value) ? value : fallback; }

template <class Record, class T>
void write_member(Out& out, const Record& record, T Record::*member, const Record& defaults) {
    write_value(out, finite_or(record.*member, defaults.*member));
}
// A locked account is written in the account's place.
void write_member(Out& out, const Settings& settings, std::optional<Account> Settings::*, const Settings&) {
    write_account(out, settings);
}

template <TableRecord Record>
void write_value(Out& out, const Record& record) {
    static const Record defaults{};
    out.json.begin_object();
    for (const auto& key : Form<Record>::keys) {
        out.json.key(key.name);
        std::visit([&](auto member) { write_member(out, record, member, defaults); }, key.member);
    }
    out.json.end_object();
}

void write_value(Out& out, const FloatPair& pair) {
    if (!pair || !std::isfinite(pair->first) || !std::isfinite(pair->second)) {
        out.json.null();
        return;
    }
    out.json.begin_array();
    out.json.floating(pair->first);
    out.json.floating(pair->second);
    out.json.end_array();
}

// The first `keys` of the account's keys.
void write_account_object(Out& out, Account account, std::string token_protected, size_t keys) {
    const AccountFields fields = account_fields(account, token_protected);
    out.json.begin_object();
    for (const auto& [key, text] : std::span(fields).first(keys)) {
        out.json.key(key);
        out.json.string(*text);
    }
    out.json.end_object();
}

void write_account(Out& out, const Settings& settings) {
    const std::optional<Account>& account = settings.account;
    if (!account && settings.locked_account) {
        const LockedAccount& locked = *settings.locked_account;
        write_account_object(out, locked.account, locked.token_protected, std::tuple_size_v<AccountFields>);
        return;
    }
    if (!account) {
        out.json.null();
        return;
    }
    if (out.token_form == TokenForm::InMemory) {
        write_account_object(out, *account, {}, ACCOUNT_KEYS_IN_MEMORY);
        return;
    }
    auto result = platform::protect_for_user(platform::Bytes(account->token.begin(), account->token.end()));
    std::optional<std::string> token_protected;
    if (auto* bytes = std::get_if<platform::Bytes>(&result)) {
        token_protected = base64_encode(*bytes);
        remembered_protection().remember(account->token, *token_protected);
    } else {
        token_protected = remembered_protection().of(account->token);
    }
    if (!token_protected) {
        // Never write the token in clear: without protection the login is not kept.
        out.json.null();
        return;
    }
    Account written = *account;
    written.token.clear();
    write_account_object(out, std::move(written), std::move(*token_protected), std::tuple_size_v<AccountFields>);
}

std::string serialize(const Settings& s, bool pretty, TokenForm form) {
    JsonWriter json(pretty);
    Out out{json, form};
    write_value(out, s);
    return json.take();
}

// What a start found in one settings file.
struct FoundSettings {
    enum class State { Missing, Read, Rejected, Unreadable };
    State state = State::Missing;
    Settings settings;
    std::string error;  // why it was rejected or could not be read
};

FoundSettings read_settings_at(const std::filesystem::path& file, const SettingsFileReader& read) {
    using State = FoundSettings::State;
    auto bytes = read(file);
    if (auto* failure = std::get_if<platform::FileReadError>(&bytes)) {
        if (failure->kind == platform::FileReadError::Kind::Missing) return {};
        return {State::Unreadable, {}, std::move(failure->text)};
    }
    auto parsed = Settings::deserialize(std::get<std::string>(bytes));
    if (auto* error = std::get_if<std::string>(&parsed)) return {State::Rejected, {}, std::move(*error)};
    return {State::Read, std::move(std::get<Settings>(parsed)), {}};
}

std::variant<std::string, platform::FileReadError> read_from_disk(const std::filesystem::path& file) {
    return platform::read_file(file);
}

std::span<const uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The file about to be replaced becomes the last good copy, when it is one.
// Keeping it is worth a try but no reason to lose the save: the settings
// file itself is written whole or not at all.
void keep_last_good_copy(const std::filesystem::path& folder) {
    const auto bytes = read_from_disk(folder / SETTINGS_FILE_NAME);
    const auto* text = std::get_if<std::string>(&bytes);
    if (!text || !std::holds_alternative<Settings>(Settings::deserialize(*text))) return;
    (void)platform::write_file_durably(folder / SETTINGS_BACKUP_FILE_NAME, bytes_of(*text));
}

// Makes way for a newly rejected file: the kept ones up to the first free
// generation each become one older, the oldest dropped when none is free, so
// no rename replaces a file and a save that fails later loses none.
std::error_code age_rejected_files(const std::filesystem::path& folder) {
    auto kept = [&](size_t generation) { return folder / rejected_settings_file_name(generation); };
    std::error_code error;
    size_t free = 0;
    for (; free < REJECTED_SETTINGS_KEPT; ++free) {
        const auto status = std::filesystem::symlink_status(kept(free), error);
        if (status.type() == std::filesystem::file_type::not_found) break;
        if (error) return error;
    }
    error.clear();
    if (free == REJECTED_SETTINGS_KEPT) {
        free = REJECTED_SETTINGS_KEPT - 1;
        if (std::filesystem::remove(kept(free), error); error) return error;
    }
    for (; free > 0; --free)
        if ((error = platform::rename_durably(kept(free - 1), kept(free)))) return error;
    return {};
}

}  // namespace

// ============================================================== public

Settings Settings::default_settings() {
    Settings s;
    s.tabs = {TabConfig{"", {SplitConfig{{Source{Platform::Twitch, "orskwombly"}, Source{Platform::YouTube, "@OrskWombly"}}}}}};
    return s;
}

std::variant<Settings, std::string> Settings::deserialize(std::string_view text) {
    Settings settings = default_settings();
    if (auto error = strict_json::read(text, [&](const Value& root) { read_value(root, settings); })) return *error;
    return settings;
}

std::string Settings::to_json_compact() const { return serialize(*this, false, TokenForm::InMemory); }

std::string Settings::to_json_pretty() const { return serialize(*this, true, TokenForm::Protected); }

std::filesystem::path config_dir() {
    if (auto appdata = platform::env_var("APPDATA")) return platform::path_from_utf8(*appdata) / "WomblyJabberloom";
    if (auto home = platform::env_var("HOME")) return platform::path_from_utf8(*home) / ".config" / "WomblyJabberloom";
    return std::filesystem::path(".") / "WomblyJabberloom";
}

std::string rejected_settings_file_name(size_t generation) {
    std::string name = SETTINGS_BAD_FILE_NAME;
    if (generation > 0) name += "." + std::to_string(generation);
    return name;
}

SettingsLoad load_settings_file(const std::filesystem::path& folder) { return load_settings_file(folder, read_from_disk); }

SettingsLoad load_settings_file(const std::filesystem::path& folder, const SettingsFileReader& read) {
    using State = FoundSettings::State;
    SettingsLoad load;
    load.settings = Settings::default_settings();
    FoundSettings current = read_settings_at(folder / SETTINGS_FILE_NAME, read);
    switch (current.state) {
        case State::Read: load.settings = std::move(current.settings); return load;
        case State::Rejected:
            load.rejected = true;
            load.error = current.error;
            break;
        case State::Unreadable: load.unreadable = current.error; break;
        case State::Missing: break;
    }
    FoundSettings backup = read_settings_at(folder / SETTINGS_BACKUP_FILE_NAME, read);
    if (backup.state == State::Read) {
        load.settings = std::move(backup.settings);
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
        // beside the new one instead of destroying them, and those of the
        // files rejected before it too.
        if (const std::error_code error = age_rejected_files(folder))
            return "cannot make way for the rejected settings file: " + error.message();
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
