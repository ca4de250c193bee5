// Emote service replies of a busy channel's size, and word segmentation with
// large emote maps: a 7TV global set of 2,000 emotes, a FrankerFaceZ reply of
// 1,000 emoticons (each read from its text, as the loaders get it), and
// Store::segment_message for a 20-word line with 500 or 5,000 emotes loaded.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "net/http.hpp"
#include "store.hpp"
#include "twitch/api/emotes.hpp"

namespace wombly {
namespace {

// Builds the text of a 7TV emote set holding `count` emotes named Emote0 to Emote{count-1}. Each
// id is a fixed prefix plus 100000 + i, so the ids are distinct, and the `flags` values run 0, 1,
// 2 in turn. Every entry nests a data object with a host URL and three files, much as a real reply
// does.
std::string seventv_set_text(int count) {
    std::string emotes;
    for (int i = 0; i < count; ++i) {
        const std::string id = "60ae958e229664e8667a" + std::to_string(100000 + i);
        // The comma goes before every entry but the first, so the array never ends in a comma;
        // with `count` 0 it is simply empty.
        if (i) emotes += ',';
        emotes += R"({"id":")" + id + R"(","name":"Emote)" + std::to_string(i) + R"(","flags":)" + std::to_string(i % 3) +
                  R"(,"timestamp":1657664325643,"actor_id":null,"data":{"id":")" + id + R"(","name":"Emote)" +
                  std::to_string(i) + R"(","flags":0,"lifecycle":3,"state":["LISTED"],"listed":true,"animated":true,)" +
                  R"("owner":{"id":"1","username":"someone","display_name":"Someone"},"host":{"url":"//cdn.7tv.app/emote/)" +
                  id + R"(","files":[{"name":"1x.avif","static_name":"1x_static.avif","width":32,"height":32,"frame_count":12,"size":1000,"format":"AVIF"},)" +
                  R"({"name":"1x.webp","static_name":"1x_static.webp","width":32,"height":32,"frame_count":12,"size":1200,"format":"WEBP"},)" +
                  R"({"name":"2x.webp","static_name":"2x_static.webp","width":64,"height":64,"frame_count":12,"size":3000,"format":"WEBP"}]}}})";
    }
    // The entries become the set's "emotes" array, and "emote_count" repeats `count`, e.g. 2000.
    return R"({"id":"62cdd34e72a832540de95857","name":"Global Emotes","flags":0,"tags":[],"emotes":[)" + emotes +
           R"(],"emote_count":)" + std::to_string(count) + "}";
}

// The same for a FrankerFaceZ room reply. Ids are bare JSON numbers from 25927 up, names run Ffz0,
// Ffz1 and so on, and each emoticon has three URLs keyed "1", "2" and "4" under its own id.
std::string ffz_reply_text(int count) {
    std::string emoticons;
    for (int i = 0; i < count; ++i) {
        const std::string id = std::to_string(25927 + i);
        if (i) emoticons += ',';
        emoticons += R"({"id":)" + id + R"(,"name":"Ffz)" + std::to_string(i) +
                     R"(","height":32,"width":32,"public":true,"hidden":false,"modifier":false,"offset":null,"margins":null,)" +
                     R"("css":null,"owner":{"_id":3,"name":"someone","display_name":"Someone"},"status":1,"usage_count":5,)" +
                     R"("urls":{"1":"https://cdn.frankerfacez.com/emote/)" + id + R"(/1","2":"https://cdn.frankerfacez.com/emote/)" +
                     id + R"(/2","4":"https://cdn.frankerfacez.com/emote/)" + id + R"(/4"}})";
    }
    // The emoticons sit in set "1539", the set the room object names.
    return R"({"room":{"_id":5,"twitch_id":22484632,"id":"bench","set":1539},"sets":{"1539":{"id":1539,"_type":1,"title":"Channel","emoticons":[)" +
           emoticons + "]}}}";
}

void BM_SevenTvGlobalSet2000(benchmark::State& state) {
    const std::string text = seventv_set_text(2000);
    for (auto _ : state) {
        // The timed work is both the text parse and the emote walk;
        // BM_SevenTvEmotesFromParsedValue times the walk alone. std::get throws if the variant
        // holds the other alternative.
        auto parsed = parse_json_text(text);
        // A fresh map each pass, so all 2000 names are inserted every time instead of being found
        // already there.
        EmoteMap map;
        parse_7tv_emotes(std::get<nlohmann::json>(parsed).at("emotes"), map);
        benchmark::DoNotOptimize(map.size());
    }
    // Each pass counts the whole reply text once, so the reported rate is reply bytes per second.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_SevenTvGlobalSet2000)->Unit(benchmark::kMillisecond);

void BM_FrankerFaceZReply1000(benchmark::State& state) {
    const std::string text = ffz_reply_text(1000);
    for (auto _ : state) {
        auto parsed = parse_json_text(text);
        EmoteMap map;
        // Unlike the 7TV parser, this one is handed the whole reply rather than one array within
        // it.
        parse_ffz_room_sets(std::get<nlohmann::json>(parsed), map);
        benchmark::DoNotOptimize(map.size());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_FrankerFaceZReply1000)->Unit(benchmark::kMillisecond);

// The emote parsers alone, on an already parsed reply.
void BM_SevenTvEmotesFromParsedValue(benchmark::State& state) {
    // The JSON is parsed once, outside the loop, so only parse_7tv_emotes is timed.
    const nlohmann::json value = nlohmann::json::parse(seventv_set_text(2000)).at("emotes");
    for (auto _ : state) {
        EmoteMap map;
        parse_7tv_emotes(value, map);
        benchmark::DoNotOptimize(map.size());
    }
}
BENCHMARK(BM_SevenTvEmotesFromParsedValue)->Unit(benchmark::kMillisecond);

void BM_FrankerFaceZEmotesFromParsedValue(benchmark::State& state) {
    const nlohmann::json value = nlohmann::json::parse(ffz_reply_text(1000));
    for (auto _ : state) {
        EmoteMap map;
        parse_ffz_room_sets(value, map);
        benchmark::DoNotOptimize(map.size());
    }
}
BENCHMARK(BM_FrankerFaceZEmotesFromParsedValue)->Unit(benchmark::kMillisecond);

// Half the emotes are the channel's and half global; the line has four emote
// words among sixteen plain ones.
void BM_SegmentMessage(benchmark::State& state) {
    // The emote count comes from the Arg values below, 500 or 5000.
    const int emotes = static_cast<int>(state.range(0));
    Store store;
    EmoteMap channel;
    EmoteMap global;
    for (int i = 0; i < emotes; ++i) {
        // Odd numbers go to the channel map and even ones to the global map. With 500 emotes each
        // map gets 250, and Emote1, Emote3 and Emote499 are channel emotes while Emote2 is global.
        Emote emote{"Emote" + std::to_string(i), make_shared_text("https://cdn.test/" + std::to_string(i)), EmoteProvider::SevenTV, {}, 1, false};
        if (i % 2) channel.emplace(emote.name, make_emote(emote));
        else global.emplace(emote.name, make_emote(emote));
    }
    store.set_channel_emotes("bench", std::move(channel));
    store.merge_global_emotes(std::move(global));
    // The last emote's name is built from `emotes`, so one lookup hits the far end of the range as
    // it grows.
    const std::string line = "this is Emote1 a pretty ordinary Emote2 chat line with some words in it Emote" +
                             std::to_string(emotes - 1) + " and nothing special LUL Emote3 end";
    // The vector lives outside the loop and is cleared each pass. It keeps its capacity, so
    // growing it is not timed after the first pass.
    std::vector<MessageSpan> spans;
    for (auto _ : state) {
        spans.clear();
        store.segment_message("bench", line, 0, spans);
        benchmark::DoNotOptimize(spans.data());
    }
}
BENCHMARK(BM_SegmentMessage)->Arg(500)->Arg(5000);

}  // namespace
}  // namespace wombly
