// The product's common headers plus the test framework, compiled once for every test program.
#pragma once

#include "product.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
