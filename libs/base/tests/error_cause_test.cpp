#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <system_error>

#include "orvane/base/error.hpp"
#include "orvane/base/error_cause.hpp"
#include "orvane/base/text_error.hpp"

namespace {

using orvane::base::caused_by;
using orvane::base::Error;

struct CausedSampleTag {
  static constexpr std::string_view fallback_code = "sample_failed";
};
using CausedSampleError = orvane::base::TextError<CausedSampleTag>;

// A conversion that answers its own code names the replaced one; along a chain the first stays.
TEST(ErrorCause, AChainNamesTheCodeItBeganWith) {
  const Error io("io", "disk failed");
  const Error preflight = caused_by(Error("preflight_failed", "cannot read candidate"), io);
  EXPECT_EQ(preflight.code(), "preflight_failed");
  EXPECT_EQ(preflight.message(), "cannot read candidate");
  EXPECT_EQ(preflight.cause(), "io");

  const CausedSampleError passed = preflight;  // kept code: the cause travels with it
  EXPECT_EQ(passed.code(), "preflight_failed");
  EXPECT_EQ(passed.cause(), "io");
  const CausedSampleError named = CausedSampleError::of(preflight);
  EXPECT_EQ(named.cause(), "io");

  const Error answered = caused_by(Error("operation_failed", "step failed"), passed);
  EXPECT_EQ(answered.code(), "operation_failed");
  EXPECT_EQ(answered.cause(), "io");
}

// A failure whose code is kept names no cause of its own; one made from text alone names none.
TEST(ErrorCause, AKeptCodeIsNoCause) {
  EXPECT_EQ(caused_by(Error("busy", "store is busy"), Error("busy", "locked")).cause(), "");
  EXPECT_EQ(CausedSampleError("cannot list /home").cause(), "");
  EXPECT_EQ(Error("busy").cause(), "");
}

// The cause is for diagnosis: equality, code and message stay as they were.
TEST(ErrorCause, EqualityIgnoresTheCause) {
  const Error plain("state_failed", "cannot open");
  const Error caused = caused_by(Error("state_failed", "cannot open"), Error("io", "x"));
  EXPECT_EQ(caused, plain);
  EXPECT_NE(caused, Error("state_failed", "other"));
  EXPECT_EQ(caused_by(CausedSampleError("cannot open"), Error("busy", "x")), CausedSampleError("cannot open"));
}

// A system error names its errno.
TEST(ErrorCause, ASystemErrorNamesItsErrno) {
  struct Case {
    std::errc error;
    std::string_view cause;
  };
  const Case cases[] = {
      {std::errc::no_such_file_or_directory, "enoent"},
      {std::errc::permission_denied, "eacces"},
      {std::errc::no_space_on_device, "enospc"},
  };
  for (const Case& c : cases) {
    const Error made = caused_by(Error("io_failed", "cannot write"), std::make_error_code(c.error));
    EXPECT_EQ(made.cause(), c.cause);
    EXPECT_EQ(orvane::base::system_cause(std::error_code(static_cast<int>(c.error), std::system_category())), c.cause);
  }
}

}  // namespace
