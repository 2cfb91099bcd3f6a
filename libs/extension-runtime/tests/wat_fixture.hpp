/*
 * Parses a module's text, resolves its names and serialises it in one call, so a test gets either
 * complete binary bytes or a std::runtime_error.
 */
#pragma once
// Test modules are written as WebAssembly text and turned into binary with wabt's own parser.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <wabt/binary-writer.h>
#include <wabt/ir.h>
#include <wabt/resolve-names.h>
#include <wabt/stream.h>
#include <wabt/wast-lexer.h>
#include <wabt/wast-parser.h>

namespace orvane::extension_runtime::testing {

inline std::vector<std::uint8_t> wat_to_wasm(std::string_view text) {
  wabt::Errors errors;
  auto lexer = wabt::WastLexer::CreateBufferLexer("test.wat", text.data(), text.size(), &errors);
  wabt::Features features;
  wabt::WastParseOptions options(features);
  std::unique_ptr<wabt::Module> module;
  // Symbolic names must become indices before the binary is written. The short circuit keeps name
  // resolution from running on a module that did not parse.
  if (wabt::Failed(wabt::ParseWatModule(lexer.get(), &module, &errors, &options)) ||
      wabt::Failed(wabt::ResolveNamesModule(module.get(), &errors))) {
    // Only the first parser message is reported; the empty check is needed because front() on an
    // empty list is undefined.
    throw std::runtime_error("bad test module: " + (errors.empty() ? std::string() : errors.front().message));
  }
  wabt::MemoryStream stream;
  wabt::WriteBinaryOptions write_options(features, true, false, false);
  if (wabt::Failed(wabt::WriteBinaryModule(&stream, module.get(), write_options))) {
    throw std::runtime_error("test module cannot be written");
  }
  return stream.output_buffer().data;
}

}  // namespace orvane::extension_runtime::testing
