// Records read from JSON that people and servers write, where a value read
// wrongly is worse than none: "settings.json" and the update manifest.
//
// nlohmann's own DOM keeps only the last of two equal keys, so the text is
// read through its SAX interface into a small tree that keeps every member in
// order, and the readers below refuse what the DOM would let pass: text after
// the value, a key given twice, a value of the wrong type, a negative or
// fractional count.
//
//   Settings s;
//   if (auto error = strict_json::read(text, [&](const strict_json::Value& root) { ... })) ...
//
// Inside `read`'s callback the readers stop at the first fault; `read` returns
// its text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wombly::strict_json {

struct Member;

struct Value {
    enum class Kind { Null, Bool, Integer, Unsigned, Float, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    int64_t integer = 0;
    uint64_t unsigned_integer = 0;
    double floating = 0;
    std::string string;
    std::vector<Value> array;
    std::vector<Member> object;  // in text order, repeated keys kept
};

struct Member {
    std::string key;
    Value value;
};

// Parses `text` (one JSON value, then only white space) and hands its tree to
// `read_root`. Returns why the text or the reader refused it, or nullopt.
std::optional<std::string> read(std::string_view text, const std::function<void(const Value&)>& read_root);

// Ends the reading in progress with this error text (only inside `read`).
[[noreturn]] void fail(std::string message);
// "invalid type: a string, expected a boolean"
[[noreturn]] void wrong_type(const Value& v, std::string_view expected);

bool boolean(const Value& v);
uint64_t unsigned_integer(const Value& v);  // an integer from 0 up, no fraction
float number(const Value& v);               // any number, as the nearest float
std::string string(const Value& v);

// Reads a record given as an object (known keys in any order, unknown keys
// skipped with their values, a known key twice an error) or as an array of
// its values in key order (no more than it has keys). `keys` lists them in
// order and `key_name(keys[i])` names each; on_field(i, value) is called for
// every value given. Any of the first `required` keys not given is an error.
// `record_name` names the record in errors ("struct Source").
template <class Keys, class OnField, class KeyName = std::identity>
void record(const Value& v, const Keys& keys, std::string_view record_name, size_t required, OnField&& on_field,
            KeyName key_name = {}) {
    const size_t count = std::size(keys);
    std::vector<bool> seen(count, false);
    if (v.kind == Value::Kind::Object) {
        for (const auto& [key, value] : v.object) {
            for (size_t i = 0; i < count; ++i) {
                if (key != std::string_view(std::invoke(key_name, keys[i]))) continue;
                if (seen[i]) fail("duplicate field `" + key + "`");
                seen[i] = true;
                on_field(i, value);
                break;
            }
        }
    } else if (v.kind == Value::Kind::Array) {
        if (v.array.size() > count) {
            fail("invalid length " + std::to_string(v.array.size()) + ", expected " + std::string(record_name) +
                 " with at most " + std::to_string(count) + " elements");
        }
        for (size_t i = 0; i < v.array.size(); ++i) {
            seen[i] = true;
            on_field(i, v.array[i]);
        }
    } else {
        wrong_type(v, record_name);
    }
    for (size_t i = 0; i < required && i < count; ++i) {
        if (!seen[i]) fail("missing field `" + std::string(std::invoke(key_name, keys[i])) + "`");
    }
}

}  // namespace wombly::strict_json
