/*
 * Tests that a send to a channel whose receiver is gone fails at once and destroys the event.
 * Compile-time asserts fix the positions of chosen UiEvent and TwitchCommand alternatives, so
 * reordering or adding alternatives breaks the build.
 */
#include "events.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <type_traits>
#include <variant>

#include "channel.hpp"

namespace wombly {
namespace {

TEST(Channel, SendAfterReceiverIsGoneIsDroppedWithoutBlocking) {
    auto [tx, rx] = make_channel<UiEvent>();
    auto message = std::make_shared<const ChatMessage>();
    { auto gone = std::move(rx); }
    EXPECT_FALSE(tx.send(UiEvent{UiEvent::Message{message}}));
    EXPECT_FALSE(tx.send(UiEvent{UiEvent::NeedCjkFonts{}}));
    // A use count of 1 shows that the failed send destroyed its event together with the shared
    // line instead of keeping it queued.
    EXPECT_EQ(message.use_count(), 1);  // the dropped event let go of the line
}

// The variant order is the events' and commands' tag numbering.
static_assert(std::variant_size_v<decltype(UiEvent::value)> == 16);
// Each assert pins one alternative to its index, so an inserted alternative shifts the later ones
// and fails here.
static_assert(std::is_same_v<std::variant_alternative_t<0, decltype(UiEvent::value)>, UiEvent::Message>);
static_assert(std::is_same_v<std::variant_alternative_t<8, decltype(UiEvent::value)>, UiEvent::NeedCjkFonts>);
static_assert(std::is_same_v<std::variant_alternative_t<12, decltype(UiEvent::value)>, UiEvent::LiveStreams>);
static_assert(std::is_same_v<std::variant_alternative_t<13, decltype(UiEvent::value)>, UiEvent::UpdateProgress>);
static_assert(std::is_same_v<std::variant_alternative_t<14, decltype(UiEvent::value)>, UiEvent::LoginExpired>);
static_assert(std::is_same_v<std::variant_alternative_t<15, decltype(UiEvent::value)>, UiEvent::UpdateInstalled>);
static_assert(std::is_same_v<std::variant_alternative_t<2, decltype(TwitchCommand::value)>, TwitchCommand::Send>);
static_assert(std::is_same_v<std::variant_alternative_t<3, decltype(TwitchCommand::value)>, TwitchCommand::Reconnect>);

}  // namespace
}  // namespace wombly
