#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "orvane/base/error.hpp"
#include "orvane/base/text_error.hpp"

namespace {

struct SampleTag {
  static constexpr std::string_view fallback_code = "sample_failed";
};
using SampleError = orvane::base::TextError<SampleTag>;

struct OtherTag {
  static constexpr std::string_view fallback_code = "other_failed";
};
using OtherError = orvane::base::TextError<OtherTag>;

// A text keeps itself as the message; its code is the one it names, else the library's.
TEST(TextError, ATextNamesItsCodeOrTakesTheLibrarys) {
  struct Case {
    std::string text;
    std::string_view code;
  };
  const Case cases[] = {
      {"skill_not_found", "skill_not_found"},
      {"link_unsupported: Operation not permitted (os error 1)", "link_unsupported"},
      {"database disk image is malformed", "sample_failed"},
      {"/home/user: cannot list", "sample_failed"},
      {"Busy: try again", "sample_failed"},
      {"", "sample_failed"},
  };
  for (const Case& c : cases) {
    const SampleError error(c.text);
    EXPECT_EQ(error.code(), c.code) << c.text;
    EXPECT_EQ(error.message(), c.text);
  }
}

// A failure that has a code of its own passes on as itself, another library's text error too:
// its code (not this library's fallback), its text and the cause it names are kept.
TEST(TextError, ACodedFailureKeepsItsCodeAndText) {
  const SampleError passed = orvane::base::Error("busy", "the store is busy");
  EXPECT_EQ(passed.code(), "busy");
  EXPECT_EQ(passed.message(), "the store is busy");

  OtherError other("plain text");
  other.name_cause("enoent");
  const SampleError implicit = other;
  const SampleError named = SampleError::of(other);
  for (const SampleError& converted : {implicit, named}) {
    EXPECT_EQ(converted.code(), "other_failed");
    EXPECT_EQ(converted.message(), "plain text");
    EXPECT_EQ(converted.cause(), "enoent");
  }

  EXPECT_EQ(SampleError("busy", "x"), SampleError("busy", "x"));
  EXPECT_NE(SampleError("busy", "x"), SampleError("state_failed", "x"));
}

}  // namespace
