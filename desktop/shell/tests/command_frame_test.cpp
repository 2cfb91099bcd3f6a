// Reading a command's arguments and the texts of its refusals.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "orvane/desktop/commands.hpp"

namespace orvane::desktop {
namespace {

// Checks the frame around a command: reading its arguments, writing its answer, running its
// blocking step and finding it by name. Arguments are read one key at a time, and a failure
// carries the exact text the caller sees, with the key and the command in it. Answers become JSON
// text with a flag for success, and an exception thrown in a step is turned into an error answer.
TEST(CommandFrameTest, ArgumentsAreReadByKeyAndTheFirstBadOneIsReported) {
  const Arguments arguments("refresh_sources",
                            nlohmann::json{{"providerId", 5}, {"sourceId", nullptr}, {"enabled", true}, {"revision", 7}});
  struct Case {
    std::string label;
    std::expected<std::string, std::string> outcome;
    std::string expected;
  };
  // The reads return different types; this reduces each to "ok" or its error text so that one
  // table can hold them all.
  auto text = [](auto result) -> std::expected<std::string, std::string> {
    if (!result) return std::unexpected(result.error().message());
    return std::string("ok");
  };
  // Values are not converted: 5 is refused as a string and true is refused as a number. For an
  // optional key, null and absent both pass, but a value of the wrong type is still an error and
  // does not count as absent.
  const std::vector<Case> cases{
      {"missing required", text(arguments.required<std::string>("sourceIds")),
       "invalid args `sourceIds` for command `refresh_sources`: command refresh_sources missing required key sourceIds"},
      {"wrong type", text(arguments.required<std::string>("providerId")),
       "invalid args `providerId` for command `refresh_sources`: invalid type: integer `5`, expected a string"},
      {"boolean where a number is wanted", text(arguments.required<std::uint64_t>("enabled")),
       "invalid args `enabled` for command `refresh_sources`: invalid type: boolean `true`, expected an unsigned integer"},
      {"optional null", text(arguments.optional<std::string>("sourceId")), "ok"},
      {"optional missing", text(arguments.optional<std::string>("absent")), "ok"},
      {"optional of the wrong type", text(arguments.optional<bool>("revision")),
       "invalid args `revision` for command `refresh_sources`: invalid type: integer `7`, expected a boolean"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.outcome ? *c.outcome : c.outcome.error(), c.expected) << c.label;
  }
  EXPECT_EQ(*arguments.required<std::uint64_t>("revision"), 7u);
  // The outer value says the read succeeded, the inner one that there was nothing to read.
  EXPECT_EQ(*arguments.optional<std::string>("sourceId"), std::nullopt);

  // Without a JSON object, here nullopt, the refusal speaks of a bytes payload and not of a
  // missing key.
  const Arguments bytes("remove_source", std::nullopt);
  EXPECT_EQ(bytes.required<std::string>("sourceId").error().message(),
            "invalid args `sourceId` for command `remove_source`: command remove_source expected a value for key "
            "sourceId but the IPC call used a bytes payload");
  EXPECT_EQ(bytes.required<std::string>("sourceId").error().code(), "invalid_arguments");
}

TEST(CommandFrameTest, AnswersAreResultsOrRejections) {
  EXPECT_EQ(answer_text(nlohmann::ordered_json(nullptr)).json, "null");
  const auto refused = answer_text(std::unexpected(Rejection(std::string("command x not allowed"))));
  EXPECT_FALSE(refused.ok);
  // A rejection made from plain text is written as a JSON string, while one made from an ApiError
  // is written as an object.
  EXPECT_EQ(refused.json, "\"command x not allowed\"");
  const auto error = answer_text(std::unexpected(Rejection(ApiError::simple("runtime_initializing", "Runtime is not ready"))));
  EXPECT_EQ(error.json, R"({"code":"runtime_initializing","message":"Runtime is not ready","retryable":false})");
}

TEST(CommandFrameTest, AStepThatThrowsAnswersInternalOrItsOwnFailure) {
  // The step has no after part and no join failure of its own, so the exception's text ends up in
  // a general message together with the command's name.
  BlockingStep step{[]() -> Reply { throw std::runtime_error("disk on fire"); }, nullptr, std::nullopt};
  const auto plain = run_blocking_step("skills_snapshot", step);
  ASSERT_FALSE(plain.has_value());
  const auto& error = std::get<ApiError>(plain.error());
  EXPECT_EQ(error.code(), "internal");
  EXPECT_EQ(error.message(), "task skills_snapshot panicked with message \"disk on fire\"");

  // The same step still throws, but a join failure set on it replaces the general message, and
  // "disk on fire" no longer appears.
  step.join_failure = ApiError::simple("internal", "initialization failed");
  EXPECT_EQ(std::get<ApiError>(run_blocking_step("initialize_settings", step).error()).message(), "initialization failed");
}

TEST(CommandFrameTest, NamesAreSelectedExactly) {
  CommandTable table;
  add_window_commands(table);
  EXPECT_NE(table.find("set_navigation_guard"), nullptr);
  // The near misses differ in case, by a trailing space, in the last letter at equal length, and
  // by being a mere prefix; a lookup that trimmed, folded case or compared only a part would
  // accept one of them.
  for (const auto* near : {"Set_navigation_guard", "set_navigation_guard ", "set_navigation_guarx", "set_navigation"}) {
    EXPECT_EQ(table.find(near), nullptr) << near;
  }
}

}  // namespace
}  // namespace orvane::desktop
