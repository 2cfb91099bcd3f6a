// The one compiled copy of toml++ (see toml_document.hpp).
#define TOML_IMPLEMENTATION
#include "toml_document.hpp"
