// Decoding speed of server frames: bytes per second through WsDecoder.
#include <benchmark/benchmark.h>

#include <string>

#include "twitch/chat/websocket.hpp"

namespace wombly {
namespace {

// Builds one tagged PRIVMSG line ending in CRLF. Its name, id and user id all come from i, so no
// two lines in the stream are byte-for-byte the same, and its emotes tag is left empty.
std::string realistic_line(int i) {
    return "@badge-info=subscriber/12;badges=subscriber/12,premium/1;color=#1E90FF;display-name=Viewer" +
           std::to_string(i) + ";emotes=;first-msg=0;id=2f1c8a5e-" + std::to_string(100000 + i) +
           ";mod=0;room-id=12345678;subscriber=1;tmi-sent-ts=1700000000000;turbo=0;user-id=" + std::to_string(5000 + i) +
           ";user-type= :viewer" + std::to_string(i) + "!viewer" + std::to_string(i) + "@viewer" + std::to_string(i) +
           ".tmi.twitch.tv PRIVMSG #somechannel :this is a fairly ordinary chat line number " + std::to_string(i) + "\r\n";
}

// state.range(0) is the number of lines packed into each Text frame, 1 or 20 as registered. The
// stream always holds 2000 frames, so its size grows with that count.
void BM_DecodeServerFrames(benchmark::State& state) {
    const int lines_per_message = static_cast<int>(state.range(0));
    std::string stream;
    for (int m = 0; m < 2000; ++m) {
        std::string payload;
        for (int j = 0; j < lines_per_message; ++j) payload += realistic_line(m * lines_per_message + j);
        // A nullopt mask key gives unmasked frames, the way a server sends them.
        ws_append_frame(stream, WsOpcode::Text, payload, std::nullopt);
    }
    for (auto _ : state) {
        WsDecoder decoder;
        // Fed in 16 KiB pieces, like TLS records arrive.
        size_t messages = 0;
        // Fixed pieces can split a frame across two feeds. next() is drained after every piece so
        // each message is counted as soon as it is complete.
        for (size_t pos = 0; pos < stream.size(); pos += 16384) {
            decoder.feed(stream.data() + pos, std::min<size_t>(16384, stream.size() - pos));
            while (std::holds_alternative<WsMessage>(decoder.next())) ++messages;
        }
        benchmark::DoNotOptimize(messages);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.size()));
}
BENCHMARK(BM_DecodeServerFrames)->Arg(1)->Arg(20);

// Times building one masked client frame with a fixed key. Clearing out each time keeps the
// string's growth out of the measurement.
void BM_EncodeMaskedClientFrame(benchmark::State& state) {
    const std::string payload = "PRIVMSG #somechannel :a message the user typed into the input row";
    std::string out;
    for (auto _ : state) {
        out.clear();
        ws_append_frame(out, WsOpcode::Text, payload, WsMaskKey{1, 2, 3, 4});
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(payload.size()));
}
BENCHMARK(BM_EncodeMaskedClientFrame);

}  // namespace
}  // namespace wombly
