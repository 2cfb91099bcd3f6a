#pragma once
// toml++ as this library uses it: compiled once, in toml_implementation.cpp, instead of being linked
// as Debian's shared library or compiled again into every source that reads TOML.

#define TOML_HEADER_ONLY 0
#include <toml++/toml.h>
