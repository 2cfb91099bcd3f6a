// Applying the user's decisions to the three trees of a merge.

#include <optional>
#include <set>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "merge_fixture.hpp"
#include "orvane/membership-sync/resolution.hpp"
#include "resolution_steps.hpp"

namespace orvane::membership_sync {
namespace {

using namespace testing;
using Choice = sync_contracts::SnapshotConflictChoice;
using Edit = sync_contracts::SnapshotConflictFieldEdit;
using Change = sync_contracts::SnapshotJsonChange;
using Value = sync_contracts::SnapshotConflictValue;
using Kind = SnapshotResolutionError::Kind;
using Json = nlohmann::json;

// Checks how decisions turn the conflicts of a three-way merge into one tree.
// resolve_snapshot_review returns the resolved tree, or no tree and the conflicts still open;
// review_snapshot_resolution takes the same input and lists the open conflicts with each side's
// value and the related places. Conflicts come in stages: those of the merge first, then broken
// references in the tree that results, then the tree as a whole. A decision for a stage not yet
// reached is refused. The builders below wrap plain values in the nested choice and value types,
// and the two fixtures hold the trees that several tests share.
Choice base_choice() { return {Choice::Base{}}; }
Choice local_choice() { return {Choice::Local{}}; }
Choice remote_choice() { return {Choice::Remote{}}; }
Choice delete_choice() { return {Choice::Delete{}}; }
Choice json_choice(Json value) { return {Choice::Json{std::move(value)}}; }
// A text choice carries its own executable flag, so a test that does not mention it asks for a
// file that is not executable.
Choice text_choice(std::string text, bool executable = false) { return {Choice::Text{std::move(text), executable}}; }
Choice fields_choice(std::vector<Edit> edits) { return {Choice::Fields{std::move(edits)}}; }
Edit set_edit(SnapshotConflict location, Json value) { return {std::move(location), {Change::Set{std::move(value)}}}; }
Edit remove_edit(SnapshotConflict location) { return {std::move(location), {Change::Remove{}}}; }

// No value means that nothing stands at the place, as with the theme in the base. That is
// different from a JSON null.
Value json_value(std::optional<Json> value) { return {Value::JsonValue{std::move(value)}}; }
Value file_value(std::optional<SnapshotFile> value) { return {Value::FileValue{std::move(value)}}; }

const std::string notes = "library/skills/alpha/content/notes.txt";
const SnapshotConflict notes_conflict{notes, "", SnapshotConflictKind::File};
// Preferences merge member by member, so the conflict names the document by its path and the
// member by a JSON pointer.
const SnapshotConflict theme_conflict{"settings/preferences.json", "/theme", SnapshotConflictKind::Field};

// Both sides changed the first line of alpha's notes and chose different themes.
struct TwoConflicts : MergeTest {
  SnapshotFileTree base = encoded(library());
  SnapshotFileTree local, remote;

  // Both sides rewrite the same line, which git cannot merge, and set the theme to different
  // values where the base has none. These are the only two conflicts, and neither depends on the
  // other.
  void SetUp() override {
    auto local_model = library();
    local_model.preferences.theme = model::Theme::Dark;
    local_model.skills["alpha"].files["notes.txt"] = {bytes("FIRST\nsecond\nthird\nfourth\n"), false};
    local = encoded(local_model);
    // Formatting the merge takes as it stands; resolving re-encodes it.
    local["library/skills/alpha/object.json"] = file(R"({"name":"alpha","origins":[]})");
    auto remote_model = library();
    remote_model.preferences.theme = model::Theme::Light;
    remote_model.skills["alpha"].files["notes.txt"] = {bytes("1st\nsecond\nthird\nfourth\n"), false};
    remote = encoded(remote_model);
  }

  std::expected<ResolvedSnapshotReview, SnapshotResolutionError> resolve(
      const std::vector<SnapshotConflictResolution>& resolutions) {
    return resolve_snapshot_review(base, local, remote, merger, resolutions);
  }
};

TEST_F(TwoConflicts, WithoutDecisionsEveryMergeConflictIsOpen) {
  auto reviewed = review_snapshot_resolution(base, local, remote, merger, {});
  ASSERT_TRUE(reviewed) << reviewed.error().code();
  // The notes come before the preferences, in path order. The base theme is empty because
  // library() sets none, and conflicts of the merge itself have no related places.
  std::vector<SnapshotReviewedConflict> expected{
      {notes_conflict, file_value(file("first\nsecond\nthird\nfourth\n")),
       file_value(file("FIRST\nsecond\nthird\nfourth\n")), file_value(file("1st\nsecond\nthird\nfourth\n")), {}},
      {theme_conflict, json_value(std::nullopt), json_value(Json("dark")), json_value(Json("light")), {}},
  };
  EXPECT_EQ(*reviewed, expected);

  auto resolved = resolve({});
  ASSERT_TRUE(resolved) << resolved.error().code();
  // While a conflict is open there is no tree at all, not a partly resolved one.
  EXPECT_FALSE(resolved->tree);
  EXPECT_TRUE(resolved->decisions.empty());
  EXPECT_EQ(resolved->open, (std::vector{notes_conflict, theme_conflict}));
}

TEST_F(TwoConflicts, DecidingEverythingGivesTheCanonicalTree) {
  // The decisions are passed in the opposite order to that of the open conflicts, which lets the
  // check below tell the caller's order from path order.
  auto resolved = resolve({{theme_conflict, json_choice("dark")}, {notes_conflict, text_choice("merged\n", true)}});
  ASSERT_TRUE(resolved) << resolved.error().code();
  EXPECT_TRUE(resolved->open.empty());
  ASSERT_TRUE(resolved->tree);
  auto decoded = snapshot_format::decode_snapshot(*resolved->tree);
  ASSERT_TRUE(decoded) << decoded.error();
  // Decoding and encoding again has to reproduce the tree. Local's object.json on a single line
  // would break this if it were taken over unchanged.
  EXPECT_EQ(*resolved->tree, encoded(*decoded));
  EXPECT_EQ(decoded->preferences.theme, model::Theme::Dark);
  EXPECT_EQ(decoded->skills["alpha"].files["notes.txt"], file("merged\n", true));
  // In the order the decisions came, valued in the resolved tree.
  std::vector<SnapshotResolvedConflict> decisions{{theme_conflict, json_value(Json("dark")), {}},
                                                   {notes_conflict, file_value(file("merged\n", true)), {}}};
  EXPECT_EQ(resolved->decisions, decisions);

  // "delete" on the field leaves the theme unset; "base" on the file takes the base text.
  resolved = resolve({{notes_conflict, base_choice()}, {theme_conflict, delete_choice()}});
  ASSERT_TRUE(resolved) << resolved.error().code();
  ASSERT_TRUE(resolved->tree);
  EXPECT_FALSE(snapshot_format::decode_snapshot(*resolved->tree)->preferences.theme);
  EXPECT_EQ(resolved->tree->at(notes), base.at(notes));
}

TEST_F(TwoConflicts, RefusedDecisions) {
  // No reference to beta is broken in this fixture, so a decision about it never matches a
  // reported conflict, whatever else has been decided.
  const SnapshotConflict missing_skill = reference("library/skills/beta/");
  struct Case {
    std::string name;
    std::vector<SnapshotConflictResolution> resolutions;
    std::optional<Kind> error;  // none: accepted
  };
  // A marker is a line that begins with exactly seven of the same marker character, followed by
  // the end of the line, a carriage return or a blank. The last line counts even without a
  // newline. Eight equals signs, or seven after other text on the line, are ordinary content. A
  // choice also has to fit its conflict: text for a file, json for a field.
  const std::vector<Case> cases{
      {"the same conflict twice, even agreeing",
       {{theme_conflict, local_choice()}, {notes_conflict, local_choice()}, {theme_conflict, local_choice()}},
       Kind::Duplicate},
      {"a reference decision while a file conflict is open",
       {{theme_conflict, remote_choice()}, {missing_skill, local_choice()}},
       Kind::UnknownConflict},
      {"a conflict nobody reported", {{theme_conflict, local_choice()}, {notes_conflict, local_choice()}, {missing_skill, local_choice()}},
       Kind::UnknownConflict},
      {"json on a file conflict", {{notes_conflict, json_choice("x")}}, Kind::InvalidChoice},
      {"text on a field conflict", {{theme_conflict, text_choice("dark")}}, Kind::InvalidChoice},
      {"fields on a merge conflict", {{theme_conflict, fields_choice({set_edit(theme_conflict, "dark")})}},
       Kind::InvalidChoice},
      {"seven equals signs", {{notes_conflict, text_choice("a\n=======\nb\n")}}, Kind::UnresolvedMarkers},
      {"seven equals signs before a carriage return", {{notes_conflict, text_choice("a\r\n=======\r\nb\r\n")}},
       Kind::UnresolvedMarkers},
      {"seven less-than signs, a blank and a label", {{notes_conflict, text_choice("<<<<<<< local\na\n")}},
       Kind::UnresolvedMarkers},
      {"base marker", {{notes_conflict, text_choice("a\n||||||| base")}}, Kind::UnresolvedMarkers},
      {"end marker on the last line", {{notes_conflict, text_choice("a\n>>>>>>>")}}, Kind::UnresolvedMarkers},
      {"eight equals signs", {{notes_conflict, text_choice("a\n========\nb\n")}, {theme_conflict, local_choice()}},
       std::nullopt},
      {"markers inside a line", {{notes_conflict, text_choice("a <<<<<<< b\n ======= \n")}, {theme_conflict, local_choice()}},
       std::nullopt},
  };
  for (const Case& c : cases) {
    auto resolved = resolve(c.resolutions);
    if (c.error) {
      ASSERT_FALSE(resolved) << c.name;
      EXPECT_EQ(resolved.error().kind(), *c.error) << c.name << ": " << resolved.error().code();
    } else {
      ASSERT_TRUE(resolved) << c.name << ": " << resolved.error().code();
      // An accepted row has to decide both conflicts, since one left open would give no tree.
      EXPECT_TRUE(resolved->tree) << c.name;
    }
  }
}

// The three sides and delete fit every place. Beyond them, a file conflict takes text, a field
// takes json, and a reference takes json only when it has a pointer. A reference to a whole file
// does not take text. Field edits are refused in every row, because chosen_value gives one value
// for one place.
TEST(ResolutionChoices, AllowedChoicesByKind) {
  SnapshotFileTree tree{{"doc.json", file("{\"m\": 1}\n")}, {"dir/f.txt", file("f\n")}, {"f.txt", file("g\n")}};
  struct Case {
    SnapshotConflict conflict;
    std::set<std::string> allowed;
  };
  const std::set<std::string> sides{"base", "local", "remote", "delete"};
  auto plus = [&](std::string extra) {
    auto all = sides;
    all.insert(std::move(extra));
    return all;
  };
  const std::vector<Case> cases{
      {{"doc.json", "/m", SnapshotConflictKind::Field}, plus("json")},
      {{"f.txt", "", SnapshotConflictKind::File}, plus("text")},
      {{"dir/", "", SnapshotConflictKind::ObjectDeletedAndEdited}, sides},
      {reference("doc.json", "/m"), plus("json")},
      {reference("dir/"), sides},
      {reference("f.txt"), sides},
  };
  const std::vector<std::pair<std::string, Choice>> choices{
      {"base", base_choice()},     {"local", local_choice()},     {"remote", remote_choice()},
      {"delete", delete_choice()}, {"json", json_choice(2)},      {"text", text_choice("t\n")},
      {"fields", fields_choice({set_edit(reference("doc.json", "/m"), 2)})},
  };
  for (const Case& c : cases) {
    for (const auto& [name, choice] : choices) {
      // The same tree stands for all three sides, since only the permission is tested here and not
      // which side's value comes back.
      auto value = resolution::chosen_value(tree, tree, tree, {c.conflict, choice});
      bool allowed = c.allowed.contains(name);
      EXPECT_EQ(value.has_value(), allowed) << c.conflict.path << " " << c.conflict.pointer << " " << name;
      // The second condition keeps error() from being called on a value when a choice was wrongly
      // accepted; the check above has already reported that.
      if (!allowed && !value) {
        EXPECT_EQ(value.error().kind(), Kind::InvalidChoice);
      }
    }
  }
  // A file place must name a file.
  auto folder = resolution::value_at(tree, {"dir/", "", SnapshotConflictKind::File});
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().kind(), Kind::InvalidChoice);
}

// An edit may set or remove a member of an object that already exists. Elements of arrays, and
// parents that would have to be created first, are refused.
TEST(ResolutionChoices, FieldWritesEditObjectMembersOnly) {
  // The document is executable, so the last checks can tell whether an edit keeps the flag.
  SnapshotFileTree tree{{"doc.json", file("{\"list\": [1], \"o\": {\"a~b\": 1}}", true)}};
  // Returns the kind of the refusal, or nothing when the write was accepted. It works on the
  // shared tree, so the exact comparison below would also show a refused write that left something
  // behind.
  auto refusal = [&](const SnapshotConflict& location) -> std::optional<Kind> {
    auto applied = resolution::apply_field(tree, location, Json(2));
    if (applied) return std::nullopt;
    return applied.error().kind();
  };
  // The first pointer leads into an array, the second through a member that does not exist, and
  // the third into a document that is not in the tree.
  EXPECT_EQ(refusal(reference("doc.json", "/list/0")), Kind::InvalidChoice);
  EXPECT_EQ(refusal(reference("doc.json", "/none/x")), Kind::InvalidChoice);
  EXPECT_EQ(refusal(reference("other.json", "/x")), Kind::InvalidChoice);
  // In a JSON pointer ~0 stands for ~ and ~1 for a slash, so this removes the member a~b and the
  // next line adds c/d.
  ASSERT_TRUE(resolution::apply_field(tree, reference("doc.json", "/o/a~0b"), std::nullopt));
  ASSERT_TRUE(resolution::apply_field(tree, reference("doc.json", "/o/c~1d"), Json(1.0)));
  // The edited document is written out afresh, indented by two spaces and with a final newline.
  // The number stays 1.0 and does not become 1, the array is untouched, and the executable flag is
  // kept.
  EXPECT_EQ(tree.at("doc.json"), file("{\n  \"list\": [\n    1\n  ],\n  \"o\": {\n    \"c/d\": 1.0\n  }\n}\n", true));
  // An empty pointer means the whole document, and in that case alone a missing file is created.
  ASSERT_TRUE(resolution::apply_field(tree, reference("new.json"), Json::object()));
  EXPECT_EQ(tree.at("new.json"), file("{}\n"));
}

// Uses the same names as the neighbour test of the path pass, this time through to the resolved
// tree. The decision for a must put that one file back and leave remote's changes to a.txt and
// a-b/x in place.
TEST_F(MergeTest, ConflictNeighboursSurviveResolution) {
  const std::string prefix = "library/skills/alpha/content/";
  auto base_model = library();
  auto& alpha = base_model.skills["alpha"];
  alpha.files["a"] = {bytes("one\ntwo\n"), false};
  alpha.files["a.txt"] = {bytes("t\n"), false};
  alpha.files["a-b/x"] = {bytes("x\n"), false};
  // The copy is made after the three files were added, so base and both sides contain them and
  // each later difference is an edit.
  auto local_model = base_model;
  local_model.skills["alpha"].files["a"] = {bytes("ONE\ntwo\n"), false};
  auto remote_model = base_model;
  remote_model.skills["alpha"].files["a"] = {bytes("uno\ntwo\n"), false};
  remote_model.skills["alpha"].files["a.txt"] = {bytes("t, remote\n"), false};
  remote_model.skills["alpha"].files["a-b/x"] = {bytes("x, remote\n"), false};
  SnapshotFileTree base = encoded(base_model), local = encoded(local_model), remote = encoded(remote_model);

  auto outcome = merge_snapshots(base, local, remote, merger);
  ASSERT_TRUE(outcome) << outcome.error();
  const SnapshotConflict a{prefix + "a", "", SnapshotConflictKind::File};
  EXPECT_EQ(outcome->value, (SnapshotMergeOutcome{SnapshotMergeOutcome::Conflicts{{a}}}).value);

  auto resolved = resolve_snapshot_review(base, local, remote, merger, {{a, local_choice()}});
  ASSERT_TRUE(resolved) << resolved.error().code();
  ASSERT_TRUE(resolved->tree);
  EXPECT_EQ(resolved->tree->at(prefix + "a"), file("ONE\ntwo\n"));
  EXPECT_EQ(resolved->tree->at(prefix + "a.txt"), file("t, remote\n"));
  EXPECT_EQ(resolved->tree->at(prefix + "a-b/x"), file("x, remote\n"));
}

// Remote removed "alpha" and "beta" (with beta's subagent and intents); local added a writer
// naming both and an intent for beta of a new agent.
struct MissingSkills : MergeTest {
  SnapshotFileTree base = encoded(library());
  SnapshotFileTree local, remote;
  const SnapshotConflict alpha = reference("library/skills/alpha/");
  const SnapshotConflict beta = reference("library/skills/beta/");
  const SnapshotConflict writer_skills = reference("library/subagents/writer/object.json", "/skills");
  const SnapshotConflict opencode_beta = reference("settings/agents/opencode/skill-intents.json", "/beta");

  // The sides change different paths, so the file merge is clean and the missing skills show up
  // only as broken references. The writer's skills field names both skills and so belongs to both
  // conflicts.
  void SetUp() override {
    auto local_model = library();
    local_model.subagents["writer"] = {{"writer", "Writes", {{"skill", "alpha"}, {"skill", "beta"}}}, "You write.\n"};
    local_model.agents["opencode"] = {std::nullopt, {{"beta", true}}};
    local = encoded(local_model);
    auto remote_model = library();
    remote_model.skills.erase("alpha");
    remote_model.skills.erase("beta");
    remote_model.subagents.clear();
    // An intent for beta left in remote would be a broken reference within remote itself.
    for (auto& [id, agent] : remote_model.agents) agent.skill_intents.clear();
    remote = encoded(remote_model);
  }

  std::expected<ResolvedSnapshotReview, SnapshotResolutionError> resolve(
      const std::vector<SnapshotConflictResolution>& resolutions) {
    return resolve_snapshot_review(base, local, remote, merger, resolutions);
  }
  // Gives nothing both for a review that is still open and for a tree that does not decode, so one
  // check by the caller covers both.
  std::optional<model::AccountSnapshot> decoded(const ResolvedSnapshotReview& review) {
    if (!review.tree) return std::nullopt;
    auto snapshot = snapshot_format::decode_snapshot(*review.tree);
    if (!snapshot) return std::nullopt;
    return *snapshot;
  }
};

TEST_F(MissingSkills, ReviewShowsEveryRelatedPlace) {
  auto reviewed = review_snapshot_resolution(base, local, remote, merger, {});
  ASSERT_TRUE(reviewed) << reviewed.error().code();
  ASSERT_EQ(reviewed->size(), 2u);
  EXPECT_EQ((*reviewed)[0].conflict, alpha);
  const auto& entry = (*reviewed)[1];
  EXPECT_EQ(entry.conflict, beta);
  // Every path begins with the empty prefix, so this yields an empty tree, which the loop fills
  // with beta's files alone.
  SnapshotFileTree beta_files = without(base, "");
  for (const auto& [path, content] : base) {
    if (path.starts_with("library/skills/beta/")) beta_files.emplace(path, content);
  }
  EXPECT_EQ(entry.base, Value{Value::ObjectValue{beta_files}});
  // Remote removed the folder, and a folder's value is then a set of no files, not a missing
  // value.
  EXPECT_EQ(entry.remote, Value{Value::ObjectValue{}});
  // Only places that survive the merge are listed. The reviewer and the claude-code intent also
  // named beta in the base, but remote removed them.
  ASSERT_EQ(entry.related.size(), 2u);
  EXPECT_EQ(entry.related[0].location, writer_skills);
  // The writer exists only locally, so the base has no document to read and the field counts as
  // having no value.
  EXPECT_EQ(entry.related[0].base, json_value(std::nullopt));
  EXPECT_EQ(entry.related[0].local, json_value(Json::parse(R"([{"kind":"skill","name":"alpha"},{"kind":"skill","name":"beta"}])")));
  EXPECT_EQ(entry.related[1].location, opencode_beta);
  EXPECT_EQ(entry.related[1].local, json_value(Json(true)));
}

TEST_F(MissingSkills, SideChoicesWriteEveryRelatedPlace) {
  // Both conflicts write the writer's skills, and the choices are compatible because both take
  // local's list.
  auto resolved = resolve({{alpha, local_choice()}, {beta, local_choice()}});
  ASSERT_TRUE(resolved) << resolved.error().code();
  auto restored = decoded(*resolved);
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->skills, library().skills);
  EXPECT_EQ(restored->agents["opencode"].skill_intents, (std::map<std::string, bool>{{"beta", true}}));
  ASSERT_EQ(resolved->decisions.size(), 2u);
  EXPECT_EQ(resolved->decisions[1].conflict, beta);
  ASSERT_EQ(resolved->decisions[1].related.size(), 2u);
  // A decision also reports its related places, each with the value it has in the resolved tree.
  EXPECT_EQ(resolved->decisions[1].related[1].value, json_value(Json(true)));

  // With remote's side for both, the names of the skills have to go along with the skills. A name
  // left behind would be a broken reference, and no tree would come back.
  resolved = resolve({{alpha, remote_choice()}, {beta, remote_choice()}});
  ASSERT_TRUE(resolved) << resolved.error().code();
  auto removed = decoded(*resolved);
  ASSERT_TRUE(removed);
  EXPECT_TRUE(removed->skills.empty());
  EXPECT_TRUE(removed->subagents["writer"].object.skills.empty());
  EXPECT_TRUE(removed->agents["opencode"].skill_intents.empty());

  // The writer's skills cannot be both remote's (none) and local's.
  resolved = resolve({{alpha, remote_choice()}, {beta, local_choice()}});
  ASSERT_FALSE(resolved);
  // Two choices that write the same place have to agree on its value. Neither the order of the
  // decisions nor one of the sides settles it.
  EXPECT_EQ(resolved.error().kind(), Kind::IncompatibleChoices);
}

// The choice for alpha and the edits for beta both cover the writer's skills. A plain side choice
// there would clash, as in the test above, but an explicit edit takes precedence.
TEST_F(MissingSkills, FieldEditsWinAndAreChecked) {
  auto resolved = resolve({{alpha, remote_choice()},
                           {beta, fields_choice({set_edit(writer_skills, Json::array()), remove_edit(opencode_beta)})}});
  ASSERT_TRUE(resolved) << resolved.error().code();
  auto snapshot = decoded(*resolved);
  ASSERT_TRUE(snapshot);
  EXPECT_TRUE(snapshot->skills.empty());
  EXPECT_TRUE(snapshot->subagents["writer"].object.skills.empty());
  ASSERT_EQ(resolved->decisions.size(), 2u);
  // This is alpha's decision, yet it shows the empty list that the edit for beta wrote and not
  // remote's missing value, because values are read from the resolved tree.
  EXPECT_EQ(resolved->decisions[0].related[0].value, json_value(Json::array()));

  struct Case {
    std::string name;
    std::vector<Edit> edits;
    Kind error;
  };
  // Edits may name only the related places of their own conflict, each of them once, and there
  // must be at least one. The conflict's own folder has no pointer and cannot be edited in this
  // way.
  const std::vector<Case> cases{
      {"no edits", {}, Kind::InvalidChoice},
      {"a place the conflict does not name", {set_edit(reference("settings/preferences.json", "/theme"), "dark")},
       Kind::InvalidChoice},
      {"an empty pointer", {set_edit(beta, Json::object())}, Kind::InvalidChoice},
      {"the same place twice", {remove_edit(opencode_beta), set_edit(opencode_beta, false)}, Kind::Duplicate},
  };
  for (const Case& c : cases) {
    auto refused = resolve({{alpha, remote_choice()}, {beta, fields_choice(c.edits)}});
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error().kind(), c.error) << c.name;
  }
}

// Pointing the writer at zeta, which does not exist, settles beta but breaks a new reference. The
// decisions are accepted all the same, and the new conflict is returned as open.
TEST_F(MissingSkills, NewBrokenReferenceStaysOpen) {
  const std::vector<SnapshotConflictResolution> resolutions{
      {alpha, remote_choice()},
      {beta, fields_choice({set_edit(writer_skills, Json::parse(R"([{"kind":"skill","name":"zeta"}])")),
                            remove_edit(opencode_beta)})}};
  auto resolved = resolve(resolutions);
  ASSERT_TRUE(resolved) << resolved.error().code();
  EXPECT_FALSE(resolved->tree);
  EXPECT_EQ(resolved->open, (std::vector{reference("library/skills/zeta/")}));

  // Given the same decisions, the review shows what they leave open, so a caller can add a
  // decision for zeta to the list and go on round by round.
  auto reviewed = review_snapshot_resolution(base, local, remote, merger, resolutions);
  ASSERT_TRUE(reviewed) << reviewed.error().code();
  ASSERT_EQ(reviewed->size(), 1u);
  EXPECT_EQ((*reviewed)[0].related.size(), 1u);
  EXPECT_EQ((*reviewed)[0].related[0].location, writer_skills);
}

TEST_F(MergeTest, TreeBrokenOtherwiseCanBeReviewedAndDecided) {
  // Each side adds a file to alpha that the other's clashes with by name key.
  auto local_model = library();
  // Guide.md and guide.md are two different paths, so the file merge takes both and no reference
  // breaks. The clash is found only when the merged tree is checked as a whole.
  local_model.skills["alpha"].files["Guide.md"] = {bytes("local\n"), false};
  auto remote_model = library();
  remote_model.skills["alpha"].files["guide.md"] = {bytes("remote\n"), false};
  SnapshotFileTree base = encoded(library()), local = encoded(local_model), remote = encoded(remote_model);

  const SnapshotConflict whole = reference("");
  auto outcome = merge_snapshots(base, local, remote, merger);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->value, (SnapshotMergeOutcome{SnapshotMergeOutcome::Conflicts{{whole}}}).value);

  auto reviewed = review_snapshot_resolution(base, local, remote, merger, {});
  ASSERT_TRUE(reviewed) << reviewed.error().code();
  ASSERT_EQ(reviewed->size(), 1u);
  // The value of the whole-tree place is every file of that side, since the empty path covers all
  // of them.
  EXPECT_EQ((*reviewed)[0].local, Value{Value::ObjectValue{local}});

  auto resolved = resolve_snapshot_review(base, local, remote, merger, {{whole, remote_choice()}});
  ASSERT_TRUE(resolved) << resolved.error().code();
  ASSERT_TRUE(resolved->tree);
  // Deciding the whole tree takes one side completely, so local's Guide.md is gone. Nothing is
  // left of the merge.
  EXPECT_EQ(*resolved->tree, remote);
}

TEST_F(MergeTest, WholeTreeConflictBehindAReferenceConflictCanBeDecided) {
  // Local removed beta and what named it and added Guide.md; remote added a writer naming beta
  // and guide.md.
  auto local_model = library();
  local_model.skills.erase("beta");
  local_model.subagents.clear();
  for (auto& [id, agent] : local_model.agents) agent.skill_intents.clear();
  local_model.skills["alpha"].files["Guide.md"] = {bytes("local\n"), false};
  auto remote_model = library();
  remote_model.subagents["writer"] = {{"writer", "Writes", {{"skill", "beta"}}}, "You write.\n"};
  remote_model.skills["alpha"].files["guide.md"] = {bytes("remote\n"), false};
  SnapshotFileTree base = encoded(library()), local = encoded(local_model), remote = encoded(remote_model);
  const SnapshotConflict beta = reference("library/skills/beta/");
  const SnapshotConflict whole = reference("");

  auto outcome = merge_snapshots(base, local, remote, merger);
  ASSERT_TRUE(outcome) << outcome.error();
  // Only the reference is reported. The clash of the two guide files stays hidden until the
  // references hold.
  EXPECT_EQ(outcome->value, (SnapshotMergeOutcome{SnapshotMergeOutcome::Conflicts{{beta}}}).value);

  // Local has neither beta nor anything that names it, so its side repairs the writer's reference.
  // The tree then gets as far as the check that finds the clash.
  auto resolved = resolve_snapshot_review(base, local, remote, merger, {{beta, local_choice()}});
  ASSERT_TRUE(resolved) << resolved.error().code();
  EXPECT_EQ(resolved->open, (std::vector{whole}));

  // The whole-tree decision comes first in the list but can apply only after beta's. The decisions
  // are therefore returned by stage, beta before whole, and not in the caller's order.
  resolved = resolve_snapshot_review(base, local, remote, merger, {{whole, local_choice()}, {beta, local_choice()}});
  ASSERT_TRUE(resolved) << resolved.error().code();
  ASSERT_TRUE(resolved->tree);
  EXPECT_EQ(*resolved->tree, local);
  ASSERT_EQ(resolved->decisions.size(), 2u);
  EXPECT_EQ(resolved->decisions[0].conflict, beta);
  EXPECT_EQ(resolved->decisions[1].conflict, whole);

  // Not yet reported while the reference is open, and never when the tree is sound.
  for (const auto& resolutions : {std::vector<SnapshotConflictResolution>{{whole, local_choice()}},
                                  std::vector<SnapshotConflictResolution>{{whole, local_choice()}, {beta, remote_choice()}}}) {
    // Local is passed as remote too, so the sides agree and the merge is sound. It reports no
    // conflict, and every decision in either list is unknown.
    auto refused = resolve_snapshot_review(base, local, local, merger, resolutions);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), Kind::UnknownConflict);
  }
  // This merge does contain the clash, but beta is undecided and comes before it, so a decision
  // for the whole tree alone is still refused.
  auto early = resolve_snapshot_review(base, local, remote, merger, {{whole, local_choice()}});
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().kind(), Kind::UnknownConflict);
}

}  // namespace
}  // namespace orvane::membership_sync
