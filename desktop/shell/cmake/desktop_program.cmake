# orvane_desktop_program(<target> sources... CONTEXT <app-context.json> ASSETS <folder> [DEPENDS files...]
#                        [BENCHMARK]):
# a desktop program over one front-end build: the context becomes the header
# <orvane/desktop/generated_context.hpp> and the assets a resource bundle linked into the program.
# BENCHMARK: a benchmark's program; with ORVANE_BENCHMARKS_PARSE_ONLY its sources are only parsed, as the
# other benchmarks' are (orvane_parse_only), with no bundle and nothing linked.

function(orvane_desktop_program target)
  set(ORVANE_DESKTOP_CMAKE_DIR "${CMAKE_CURRENT_FUNCTION_LIST_DIR}")
  set(ORVANE_CONTEXT_SCRIPT "${ORVANE_DESKTOP_CMAKE_DIR}/context_header.cmake")
  cmake_parse_arguments(ARG "BENCHMARK" "CONTEXT;ASSETS" "DEPENDS" ${ARGN})
  set(generated "${CMAKE_CURRENT_BINARY_DIR}/${target}-generated")
  set(header "${generated}/orvane/desktop/generated_context.hpp")
  set(resources "${generated}/resources.xml")
  string(MAKE_C_IDENTIFIER "orvane_${target}" resource_name)
  add_custom_command(
    OUTPUT "${header}" "${resources}"
    COMMAND "${CMAKE_COMMAND}" -DCONTEXT=${ARG_CONTEXT} -DHEADER=${header} -DRESOURCES=${resources}
            -DPREFIX=/dev/orvane/desktop -P "${ORVANE_CONTEXT_SCRIPT}"
    DEPENDS "${ARG_CONTEXT}" "${ORVANE_CONTEXT_SCRIPT}" ${ARG_DEPENDS}
    COMMENT "Describing the front end for ${target}")
  if(ARG_BENCHMARK AND ORVANE_BENCHMARKS_PARSE_ONLY)
    add_library(${target} OBJECT ${ARG_UNPARSED_ARGUMENTS} "${header}")
    target_include_directories(${target} PRIVATE "${generated}")
    target_link_libraries(${target} PRIVATE orvane::desktop PkgConfig::ORVANE_GTK)
    orvane_parse_only(${target})
    return()
  endif()
  add_custom_command(
    OUTPUT "${generated}/resources.c"
    COMMAND "${ORVANE_GLIB_COMPILE_RESOURCES}" "--sourcedir=${ARG_ASSETS}" "--target=${generated}/resources.c"
            --generate-source "--c-name=${resource_name}" "${resources}"
    DEPENDS "${resources}" ${ARG_DEPENDS}
    COMMENT "Bundling the front end into ${target}")
  # The bundle stays out of the unity batch.
  set_source_files_properties("${generated}/resources.c" PROPERTIES COMPILE_OPTIONS "-w" SKIP_UNITY_BUILD_INCLUSION ON)
  add_executable(${target} ${ARG_UNPARSED_ARGUMENTS} "${header}" "${generated}/resources.c")
  target_include_directories(${target} PRIVATE "${generated}")
  target_link_libraries(${target} PRIVATE orvane::desktop PkgConfig::ORVANE_GTK)
  orvane_speed_up(${target})
  if(ORVANE_SANITIZE)
    target_sources(${target} PRIVATE "${ORVANE_DESKTOP_CMAKE_DIR}/sanitizer_options.cpp")
    set_property(SOURCE "${ORVANE_DESKTOP_CMAKE_DIR}/sanitizer_options.cpp" TARGET_DIRECTORY ${target} APPEND PROPERTY
                 COMPILE_DEFINITIONS "ORVANE_UBSAN_SUPPRESSIONS=\"${ORVANE_DESKTOP_CMAKE_DIR}/ubsan.supp\"")
  endif()
endfunction()
