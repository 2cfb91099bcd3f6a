/*
 * Fixes the text form of a refresh status, both what is written and what is accepted back, and its
 * translation into the status that the control reports. Writing is strict about order and spacing;
 * reading is lenient about order and extra keys but refuses missing, doubled or wrongly typed
 * ones.
 */
#include "refresh_status.hpp"

#include <gtest/gtest.h>

namespace orvane::bootstrap {
namespace {

TEST(RefreshStatus, WritesTheSixKeysInOrderWithoutSpaces) {
  const RefreshStatus status{"op-1", "running", {"Local folder"}, true, false, {}};
  const std::string text = write_refresh_status(status);
  EXPECT_EQ(text,
            R"({"id":"op-1","state":"running","targets":["Local folder"],"cancellable":true,"cancelRequested":false,"failures":[]})");
  EXPECT_EQ(read_refresh_status(text), status);
}

TEST(RefreshStatus, ReadsKeysInAnyOrderIgnoresUnknownOnesAndNamesAMissingOne) {
  auto read = read_refresh_status(
      R"({"failures":["boom"],"extra":1,"cancelRequested":true,"cancellable":false,"targets":[],"state":"odd","id":"x"})");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, (RefreshStatus{"x", "odd", {}, false, true, {"boom"}}));
  // A state that is none of the five words is running to the control.
  EXPECT_EQ(control_status(*read).state, sources::SourceOperationState::Running);

  // A wrong shape gets invalid_refresh_status, with the key at fault named where there is one; a
  // key given twice is refused as invalid JSON.
  const struct {
    std::string_view text;
    std::string_view code;
    std::string_view message;
  } refused[] = {
      {R"({"id":"x","state":"running","targets":[],"cancellable":true,"cancelRequested":false})",
       "invalid_refresh_status", "missing field `failures`"},
      {R"({"id":"x","state":"running","targets":[1],"cancellable":true,"cancelRequested":false,"failures":[]})",
       "invalid_refresh_status", "invalid type for `targets`: expected a string"},
      {R"({"id":"x","id":"y","state":"running","targets":[],"cancellable":true,"cancelRequested":false,"failures":[]})",
       "invalid_json", ""},
      {"[]", "invalid_refresh_status", "refresh status must be a JSON object"},
  };
  for (const auto& c : refused) {
    auto result = read_refresh_status(c.text);
    ASSERT_FALSE(result.has_value()) << c.text;
    EXPECT_EQ(result.error().code(), c.code) << c.text;
    // A row with an empty message has only its code compared.
    if (!c.message.empty()) {
      EXPECT_EQ(result.error().message(), c.message);
    }
  }
}

TEST(RefreshStatus, ControlStatusCarriesEverythingTheControlReports) {
  // The two flags have different values, cancellable false and cancelRequested true, so a
  // translation that swapped them would be caught.
  const auto control = control_status(RefreshStatus{"op", "cancelled", {"t"}, false, true, {"a", "b"}});
  EXPECT_EQ(control, (sources::SourceOperationControlStatus{"op", sources::SourceOperationState::Cancelled, {"t"},
                                                            false, true, {"a", "b"}}));
}

}  // namespace
}  // namespace orvane::bootstrap
