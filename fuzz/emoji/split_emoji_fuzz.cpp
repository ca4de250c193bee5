// Chat words come straight from the network: any bytes must segment without
// fault, and the segments must give back exactly the word's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "emoji.hpp"
#include "model.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (std::string_view word : wombly::split_words(text)) {
        std::vector<wombly::MessageSpan> spans;
        const auto offset = static_cast<size_t>(word.data() - text.data());
        wombly::split_emoji(word, offset, spans);
        std::string joined;
        bool last_was_nospace = true;
        for (const auto& span : spans) {
            const bool nospace = span.get_if<wombly::MessageSpan::NoSpace>() != nullptr;
            if (nospace == last_was_nospace) std::abort();  // exactly one joiner between segments
            last_was_nospace = nospace;
            if (auto* t = span.get_if<wombly::MessageSpan::Text>()) joined += wombly::text_at(text, t->text);
            else if (auto* e = span.get_if<wombly::MessageSpan::Emote>()) joined += e->emote->name;
            else if (auto* l = span.get_if<wombly::MessageSpan::Link>()) joined += wombly::text_at(text, l->text);
            else if (auto* m = span.get_if<wombly::MessageSpan::Mention>()) joined += wombly::text_at(text, m->text);
        }
        if (last_was_nospace || joined != word) std::abort();
    }
    return 0;
}
