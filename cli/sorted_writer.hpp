#pragma once
// The compact text of a record as the program prints it, written straight from the record: every
// object's keys in byte order at every depth (the last of two keys that become equal wins) and
// text that is not UTF-8 with U+FFFD in place of the bad bytes. The bytes equal those of
// `value(record).dump()` (output.hpp) without the sorted copy being built first, which for a
// large answer (the library of a thousand skills) costs as much as the writing itself.
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace orvane::cli {

void append_sorted_compact(const nlohmann::ordered_json& record, std::string& out);
// One text as `append_sorted_compact` writes a string value.
void append_sorted_text(const std::string& text, std::string& out);

}  // namespace orvane::cli
