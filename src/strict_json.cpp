/*
 * Parses JSON text with nlohmann's SAX interface into the module's own Value tree, refusing
 * comments, trailing content, binary values and nesting deeper than MAX_DEPTH, then passes the
 * root to a caller's reader. The reader walks the tree with boolean, unsigned_integer, number and
 * string, which check each value's kind and call fail on a mismatch. fail throws a ReadFault that
 * read catches and returns as its message, so these accessors belong inside read_root.
 */
#include "strict_json.hpp"

#include <nlohmann/json.hpp>

#include <exception>
#include <utility>

namespace wombly::strict_json {

namespace {

// The readers' way out of any depth of the tree; `read` turns it into its result.
struct ReadFault {
    std::string message;
};

// Far deeper than any record read here; keeps hostile nesting from exhausting the stack.
constexpr size_t MAX_DEPTH = 64;

// Open arrays and objects are kept on stack_; each event builds a Value, and put attaches it to
// the innermost open container or makes it the root when none is open.
class TreeBuilder final : public nlohmann::json_sax<nlohmann::json> {
public:
    Value root;
    std::string error;

    bool null() override { return put(Value{}); }
    bool boolean(bool v) override {
        Value j;
        j.kind = Value::Kind::Bool;
        j.boolean = v;
        return put(std::move(j));
    }
    bool number_integer(number_integer_t v) override {
        Value j;
        j.kind = Value::Kind::Integer;
        j.integer = v;
        return put(std::move(j));
    }
    bool number_unsigned(number_unsigned_t v) override {
        Value j;
        j.kind = Value::Kind::Unsigned;
        j.unsigned_integer = v;
        return put(std::move(j));
    }
    bool number_float(number_float_t v, const string_t&) override {
        Value j;
        j.kind = Value::Kind::Float;
        j.floating = v;
        return put(std::move(j));
    }
    bool string(string_t& v) override {
        Value j;
        j.kind = Value::Kind::String;
        j.string = std::move(v);
        return put(std::move(j));
    }
    bool binary(binary_t&) override {
        error = "binary value";
        return false;
    }
    bool start_object(std::size_t) override { return open(Value::Kind::Object); }
    bool key(string_t& k) override {
        pending_key_ = std::move(k);
        return true;
    }
    bool end_object() override {
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override { return open(Value::Kind::Array); }
    bool end_array() override {
        stack_.pop_back();
        return true;
    }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
        error = "parse error at byte " + std::to_string(position) + ": " + ex.what();
        return false;
    }

private:
    // Pointers into a parent's vector stay valid because the parent gains no new element while its
    // last child is still open; the child is popped at its end event before the next sibling is
    // added.
    std::vector<Value*> stack_;
    std::string pending_key_;

    Value* put(Value v) {
        if (stack_.empty()) {
            root = std::move(v);
            return &root;
        }
        Value* parent = stack_.back();
        if (parent->kind == Value::Kind::Array) {
            parent->array.push_back(std::move(v));
            return &parent->array.back();
        }
        // Members keep document order and duplicate keys are not merged: {"a":1,"a":2} yields two
        // members.
        parent->object.push_back(Member{std::move(pending_key_), std::move(v)});
        return &parent->object.back().value;
    }
    bool open(Value::Kind kind) {
        // The check comes before the push, so 64 nested containers are accepted and opening the
        // 65th fails.
        if (stack_.size() >= MAX_DEPTH) {
            error = "nested too deeply";
            return false;
        }
        Value v;
        v.kind = kind;
        stack_.push_back(put(std::move(v)));
        return true;
    }
};

const char* kind_name(const Value& v) {
    switch (v.kind) {
        case Value::Kind::Null: return "null";
        case Value::Kind::Bool: return "a boolean";
        case Value::Kind::Integer:
        case Value::Kind::Unsigned:
        case Value::Kind::Float: return "a number";
        case Value::Kind::String: return "a string";
        case Value::Kind::Array: return "an array";
        case Value::Kind::Object: return "an object";
    }
    return "a value";
}

}  // namespace

std::optional<std::string> read(std::string_view text, const std::function<void(const Value&)>& read_root) {
    TreeBuilder builder;
    try {
        // strict: only white space may follow the value
        const bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder,
                                                  nlohmann::json::input_format_t::json, true, false);
        // Each handler here that returns false sets error first; "invalid JSON" covers a failure
        // reported without one.
        if (!ok) return builder.error.empty() ? std::string("invalid JSON") : builder.error;
    } catch (const std::exception& ex) {
        return std::string(ex.what());
    }
    // Only ReadFault is caught; any other exception from read_root reaches the caller.
    try {
        read_root(builder.root);
    } catch (const ReadFault& fault) {
        return fault.message;
    }
    return std::nullopt;
}

void fail(std::string message) { throw ReadFault{std::move(message)}; }

// Produces messages such as "invalid type: a string, expected a boolean".
void wrong_type(const Value& v, std::string_view expected) {
    fail("invalid type: " + std::string(kind_name(v)) + ", expected " + std::string(expected));
}

bool boolean(const Value& v) {
    if (v.kind != Value::Kind::Bool) wrong_type(v, "a boolean");
    return v.boolean;
}

uint64_t unsigned_integer(const Value& v) {
    if (v.kind == Value::Kind::Unsigned) return v.unsigned_integer;
    if (v.kind == Value::Kind::Integer) {
        // -3 fails with "invalid value: -3, expected an unsigned integer"; a float such as 3.0
        // goes to wrong_type even though it is whole.
        if (v.integer < 0) fail("invalid value: " + std::to_string(v.integer) + ", expected an unsigned integer");
        return static_cast<uint64_t>(v.integer);
    }
    wrong_type(v, "an unsigned integer");
}

// Every numeric kind is converted to float, whose 24-bit significand rounds large integers:
// 16777217 becomes 16777216.
float number(const Value& v) {
    switch (v.kind) {
        case Value::Kind::Float: return static_cast<float>(v.floating);
        case Value::Kind::Integer: return static_cast<float>(v.integer);
        case Value::Kind::Unsigned: return static_cast<float>(v.unsigned_integer);
        default: wrong_type(v, "a number");
    }
}

std::string string(const Value& v) {
    if (v.kind != Value::Kind::String) wrong_type(v, "a string");
    return v.string;
}

}  // namespace wombly::strict_json
