#pragma once
// Path texts read part by part, as a path parser walks them: the parts are what lies between
// "/" separators. Nothing is resolved and no link is followed. Pure functions; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::base {

// The components: a leading "/" is one component, empty parts (repeated or trailing separators)
// and "." parts after the first are dropped, ".." stays.
std::vector<std::string> lexical_components(std::string_view path);

// The parts of a path joined below a folder, as a path parser walks it: empty parts and "."
// parts after the first are skipped. None for a path that starts with "/", whose first part is
// ".", or that holds a ".." part: it would name the folder itself or climb out of it. An empty
// path has no parts. The parts view `path`.
std::optional<std::vector<std::string_view>> parts_below(std::string_view path);
// Whether `parts_below` gives parts (an empty path too), without collecting them.
bool stays_below(std::string_view path);

// One plain name of a folder's entry: not empty, not "." or "..", no "/" and no NUL (which the
// system would read as the end of the name).
bool is_plain_name(std::string_view name);

// How a relative path's empty parts (repeated or trailing separators: "a//b", "a/") are read.
enum class EmptyParts : std::uint8_t {
  Refused,
  // Skipped, as a path parser walks them: "a//b" names "a/b". A leading "/" is still a root.
  Skipped,
};

// Plain names joined by single "/" separators: not empty, no leading or trailing "/", no empty,
// "." or ".." part, no NUL. With `EmptyParts::Skipped`, repeated and trailing separators are
// allowed between and after the plain names.
bool is_plain_relative_path(std::string_view path, EmptyParts empty_parts = EmptyParts::Refused);

// One or more ASCII letters, digits, "_" and "-": an identifier that names a file, a folder or a
// git ref the same way on every system.
bool is_identifier_name(std::string_view text);

// Whether a part is "..", by which a path may climb out of the folder it is joined to.
bool has_parent_part(std::string_view path);

}  // namespace orvane::base
