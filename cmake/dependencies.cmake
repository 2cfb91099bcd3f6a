# The C and C++ libraries from Debian that the programs link, each behind a target of its own
# (dependency::<name>), so that one program can take their static archives while the others
# keep the shared libraries.
#
# The command-line program runs one command per process: loading ten shared libraries (mapping each,
# looking up and relocating their symbols, the C++ runtime's own set-up) was most of its start-up.
# `orvane_link_dependencies_statically(<program>)` links the archives and the C++ runtime into it;
# the C library, and the libraries that are loaded on first use (libzip, libcurl, GIO, libsecret),
# stay shared. A library without its archive on the machine stays shared too.
find_package(PkgConfig REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(yaml-cpp REQUIRED)
pkg_check_modules(ORVANE_UTF8PROC REQUIRED IMPORTED_TARGET GLOBAL libutf8proc)
pkg_check_modules(ORVANE_NETTLE REQUIRED IMPORTED_TARGET GLOBAL nettle)
pkg_check_modules(ORVANE_XXHASH REQUIRED IMPORTED_TARGET GLOBAL libxxhash)

# orvane_dependency(<name> <shared target> <archive file name>)
function(orvane_dependency name shared archive)
  find_library(ORVANE_ARCHIVE_${name} NAMES "${archive}")
  add_library(dependency_${name} INTERFACE)
  if(ORVANE_ARCHIVE_${name})
    # Evaluated for the program being linked: its property picks the archive.
    target_link_libraries(dependency_${name} INTERFACE
      "$<IF:$<BOOL:$<TARGET_PROPERTY:ORVANE_STATIC_DEPENDENCIES>>,${ORVANE_ARCHIVE_${name}},${shared}>")
  else()
    target_link_libraries(dependency_${name} INTERFACE ${shared})
  endif()
  add_library(dependency::${name} ALIAS dependency_${name})
endfunction()

orvane_dependency(sqlite3 SQLite::SQLite3 libsqlite3.a)
orvane_dependency(zlib ZLIB::ZLIB libz.a)
orvane_dependency(yaml_cpp yaml-cpp libyaml-cpp.a)
orvane_dependency(utf8proc PkgConfig::ORVANE_UTF8PROC libutf8proc.a)
orvane_dependency(nettle PkgConfig::ORVANE_NETTLE libnettle.a)
orvane_dependency(xxhash PkgConfig::ORVANE_XXHASH libxxhash.a)

# orvane_link_dependencies_statically(<program>): the archives above and the C++ runtime, linked into
# the program. The C++ runtime is linked in only when no shared C++ library is left to need its own.
function(orvane_link_dependencies_statically program)
  set_target_properties(${program} PROPERTIES ORVANE_STATIC_DEPENDENCIES ON)
  if(ORVANE_ARCHIVE_yaml_cpp)
    target_link_options(${program} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endfunction()
