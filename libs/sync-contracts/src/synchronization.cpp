/*
 * Converts a sync report to JSON and back. The report is a variant, and its active alternative
 * decides both the "state" tag and the fields beside it. Writing emits the tag and then visits the
 * alternative; reading turns the tag into an index and builds the alternative that belongs to it.
 * Both directions depend on one shared order of state names, so a new state has to be added to the
 * name array, the reader's list, the switch and the visitor together.
 */
#include "orvane/sync-contracts/synchronization.hpp"

#include "record_json.hpp"

namespace orvane::sync_contracts {

namespace {

// Indexed by the variant's active alternative, so this order has to follow the declaration order
// of the alternatives; index 2, for instance, yields "conflicts".
constexpr std::array<std::string_view, 5> report_states = {"confirmed", "initialization_required", "conflicts",
                                                           "apply_required", "confirmation_pending"};

}  // namespace

std::string_view SnapshotSyncReport::state() const { return report_states[value.index()]; }

nlohmann::ordered_json to_json(const SnapshotSyncReport& report) {
  using Report = SnapshotSyncReport;
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  // An ordered_json keeps insertion order, so setting the tag before the visit puts it first in
  // the output.
  object["state"] = report.state();
  std::visit(
      [&](const auto& state) {
        using S = std::decay_t<decltype(state)>;
        if constexpr (std::is_same_v<S, Report::Confirmed>) {
          object["accepted"] = to_json(state.accepted);
        } else if constexpr (std::is_same_v<S, Report::InitializationRequired>) {
          object["localRevision"] = state.local_revision.text();
          object["remote"] = to_json(state.remote);
        } else if constexpr (std::is_same_v<S, Report::Conflicts>) {
          object["localRevision"] = state.local_revision.text();
          object["remote"] = to_json(state.remote);
          object["conflicts"] = record_json::list_json(state.conflicts);
        } else if constexpr (std::is_same_v<S, Report::ApplyRequired>) {
          object["expectedLocalDigest"] = state.expected_local_digest;
          object["remote"] = to_json(state.remote);
        } else {
          // This branch takes whatever alternative is left over, so a newly added one would land
          // here and compile only if it has a matching candidate.
          object["candidate"] = state.candidate.text();
        }
      },
      report.value);
  return object;
}

std::expected<SnapshotSyncReport, base::Error> snapshot_sync_report_from_json(const nlohmann::json& value) {
  using namespace record_json;
  using Report = SnapshotSyncReport;
  // The lambda returns a plain Report, so failures inside it do not travel as return values;
  // guarded_read turns them into the error of the expected.
  return guarded_read([&]() -> Report {
    const Json& object = object_of(value, "report");
    // The result is the position of the tag in this list, and the case numbers below count on that
    // order.
    auto state = variant_of(required_member(object, "state"), "state",
                            {"confirmed", "initialization_required", "conflicts", "apply_required",
                             "confirmation_pending"});
    auto acceptance = [&](std::string_view key) {
      return unwrap(snapshot_acceptance_from_json(required_member(object, key)));
    };
    switch (state) {
      case 0: return {Report::Confirmed{acceptance("accepted")}};
      case 1: {
        auto local = revision_of(required_member(object, "localRevision"));
        return {Report::InitializationRequired{std::move(local), acceptance("remote")}};
      }
      case 2: {
        auto local = revision_of(required_member(object, "localRevision"));
        auto remote = acceptance("remote");
        const Json& list = required_member(object, "conflicts");
        // The range-for would not fail on other types: nlohmann's iteration visits nothing for
        // null, which would pass as an empty conflict list, and visits the values of an object.
        if (!list.is_array()) fail_record("invalid type for `conflicts`: expected an array");
        std::vector<SnapshotConflict> conflicts;
        for (const Json& conflict : list) conflicts.push_back(unwrap(snapshot_conflict_from_json(conflict)));
        return {Report::Conflicts{std::move(local), std::move(remote), std::move(conflicts)}};
      }
      case 3: {
        std::string digest = text_of(required_member(object, "expectedLocalDigest"), "expectedLocalDigest");
        return {Report::ApplyRequired{std::move(digest), acceptance("remote")}};
      }
      // Index 4, "confirmation_pending", the one listed state without a case of its own.
      default: return {Report::ConfirmationPending{revision_of(required_member(object, "candidate"))}};
    }
  });
}

}  // namespace orvane::sync_contracts
