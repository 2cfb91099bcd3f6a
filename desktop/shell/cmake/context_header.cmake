# Turns app-context.json into a C++ header of constants and a resource list for
# glib-compile-resources. Run as: cmake -DCONTEXT=<json> -DHEADER=<hpp> -DRESOURCES=<xml>
#   -DPREFIX=<resource prefix> -P context_header.cmake
file(READ "${CONTEXT}" json)

function(json_get out)
  string(JSON value ERROR_VARIABLE failure GET "${json}" ${ARGN})
  if(failure)
    message(FATAL_ERROR "app context: ${failure}")
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# A C++ raw string literal; the delimiter cannot occur in the front end's texts.
function(literal out text)
  set(${out} "R\"orvane(${text})orvane\"" PARENT_SCOPE)
endfunction()

function(flag out value)
  if(value)
    set(${out} "true" PARENT_SCOPE)
  else()
    set(${out} "false" PARENT_SCOPE)
  endif()
endfunction()

json_get(product product name)
json_get(package product packageName)
json_get(version product version)
json_get(label window label)
json_get(page window page)
json_get(title window title)
json_get(width window width)
json_get(height window height)
json_get(min_width window minWidth)
json_get(min_height window minHeight)
json_get(visible window visible)
json_get(devtools window devtools)
json_get(policy contentSecurityPolicy)
string(JSON icon ERROR_VARIABLE no_icon GET "${json}" icons window)
if(no_icon)
  set(icon "")
endif()
flag(visible "${visible}")
flag(devtools "${devtools}")

set(assets "")
set(resources "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n  <gresource prefix=\"${PREFIX}\">\n")
string(JSON asset_count LENGTH "${json}" assets)
math(EXPR last "${asset_count} - 1")
foreach(index RANGE ${last})
  json_get(path assets ${index} path)
  json_get(file assets ${index} file)
  json_get(type assets ${index} contentType)
  literal(path_literal "${path}")
  literal(file_literal "${PREFIX}/${file}")
  literal(type_literal "${type}")
  string(APPEND assets "    {${path_literal}, ${file_literal}, ${type_literal}},\n")
  string(APPEND resources "    <file>${file}</file>\n")
endforeach()
string(APPEND resources "  </gresource>\n</gresources>\n")

set(names "")
string(JSON set_count LENGTH "${json}" permissions sets)
math(EXPR last_set "${set_count} - 1")
foreach(set_index RANGE ${last_set})
  string(JSON command_count LENGTH "${json}" permissions sets ${set_index} commands)
  math(EXPR last_command "${command_count} - 1")
  foreach(command_index RANGE ${last_command})
    json_get(command permissions sets ${set_index} commands ${command_index})
    string(APPEND names "    \"${command}\",\n")
  endforeach()
endforeach()
string(JSON shell_count LENGTH "${json}" permissions shellCommands)
if(shell_count GREATER 0)
  math(EXPR last_shell "${shell_count} - 1")
  foreach(shell_index RANGE ${last_shell})
    json_get(command permissions shellCommands ${shell_index})
    string(APPEND names "    \"${command}\",\n")
  endforeach()
endif()

foreach(text product package version label page title policy icon)
  literal(${text}_literal "${${text}}")
endforeach()

file(WRITE "${HEADER}.new" "// Generated from app-context.json by the build; do not edit.
#pragma once
#include <array>
#include <string_view>
#include \"orvane/desktop/app_context.hpp\"

namespace orvane::desktop::generated {

inline constexpr Asset assets[] = {
${assets}};

inline constexpr std::string_view permitted[] = {
${names}};

inline constexpr ApplicationContext context{
    ${product_literal},
    ${package_literal},
    ${version_literal},
    {${label_literal}, ${page_literal}, ${title_literal}, ${width}, ${height}, ${min_width}, ${min_height},
     ${visible}, ${devtools}},
    assets,
    ${policy_literal},
    ${icon_literal},
    permitted,
};

}  // namespace orvane::desktop::generated
")
file(WRITE "${RESOURCES}.new" "${resources}")
# Rewritten only when changed, so that an unchanged front end rebuilds nothing.
file(COPY_FILE "${HEADER}.new" "${HEADER}" ONLY_IF_DIFFERENT)
file(COPY_FILE "${RESOURCES}.new" "${RESOURCES}" ONLY_IF_DIFFERENT)
file(REMOVE "${HEADER}.new" "${RESOURCES}.new")
