/*
 * Checks which manifest texts UpdateInfo::deserialize turns into a record and which into an error
 * text. A record needs version, hash and file; notes are optional, extra keys are ignored, and the
 * array form lists the fields by position.
 */
#include "update_manifest.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace wombly {
namespace {

TEST(UpdateManifest, NeedsVersionHashAndFile) {
    using R = std::variant<UpdateInfo, std::string>;
    // The extra key "x" is ignored.
    const R full = UpdateInfo::deserialize(R"({"version": "0.2.0", "sha256": "ab", "file": "w.exe", "notes": "n", "x": 1})");
    ASSERT_TRUE(std::holds_alternative<UpdateInfo>(full));
    // Fields the manifest omits keep their defaults.
    EXPECT_EQ(std::get<UpdateInfo>(full), (UpdateInfo{"0.2.0", "ab", "w.exe", "n"}));
    // The array form takes its fields by position; omitted notes become empty.
    const R no_notes = UpdateInfo::deserialize(R"(["0.2.0", "ab", "w.exe"])");
    ASSERT_TRUE(std::holds_alternative<UpdateInfo>(no_notes));
    EXPECT_EQ(std::get<UpdateInfo>(no_notes).notes, "");
    // Refused: no file, a repeated key, a numeric version, an empty array, and text that is not
    // JSON.
    for (const char* bad : {R"({"version": "1", "sha256": "ab"})", R"({"version": "1", "version": "2", "sha256": "a", "file": "f"})",
                            R"({"version": 1, "sha256": "ab", "file": "f"})", "[]", "nope"}) {
        EXPECT_TRUE(std::holds_alternative<std::string>(UpdateInfo::deserialize(bad))) << bad;
    }
}

}  // namespace
}  // namespace wombly
