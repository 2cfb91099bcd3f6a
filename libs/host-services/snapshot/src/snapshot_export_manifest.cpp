// The manifest of a backup folder: built from a tree, written, read back and validated.

#include <array>
#include <cstring>
#include <istream>
#include <limits>
#include <stdexcept>
#include <streambuf>
#include <utility>

#include <nlohmann/json.hpp>

#include "orvane/base/json.hpp"
#include "orvane/base/sha256.hpp"
#include "orvane/base/try.hpp"
#include "orvane/host-services/snapshot_directory_store.hpp"
#include "orvane/snapshot-format/paths.hpp"
#include "snapshot_export_files.hpp"

namespace orvane::host_services {
namespace {

using sync_contracts::SnapshotDirectoryError;
using sync_contracts::SnapshotExportReceipt;

SnapshotDirectoryError invalid_manifest() { return SnapshotDirectoryError::backup_invalid("invalid_export_manifest"); }

bool is_lower_hex_digest(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// The manifest's text, given to `sink` a piece at a time: two-space indented JSON with a final
// line feed, or with `compact` the compact form the receipt hashes. Throws on a path that is not
// UTF-8. The library's manifest is never held whole: it grows with the files it describes.
template <typename Sink>
void emit(const ExportManifest& manifest, bool compact, Sink&& sink) {
  std::string piece;
  auto string_of = [&](const std::string& text) {
    if (!base::append_json_string_if_utf8(piece, text)) throw std::domain_error("text is not UTF-8");
  };
  piece += compact ? "{\"formatVersion\":" : "{\n  \"formatVersion\": ";
  piece += std::to_string(manifest.format_version);
  piece += compact ? ",\"files\":" : ",\n  \"files\": ";
  if (manifest.files.empty()) {
    piece += "{}";
  } else {
    piece += compact ? "{" : "{\n";
    bool first = true;
    for (const auto& [path, file] : manifest.files) {
      if (!first) piece += compact ? "," : ",\n";
      first = false;
      if (!compact) piece += "    ";
      string_of(path);
      piece += compact ? ":{\"executable\":" : ": {\n      \"executable\": ";
      piece += file.executable ? "true" : "false";
      piece += compact ? ",\"bytes\":" : ",\n      \"bytes\": ";
      piece += std::to_string(file.bytes);
      piece += compact ? ",\"sha256\":" : ",\n      \"sha256\": ";
      string_of(file.sha256);
      piece += compact ? "}" : "\n    }";
      if (piece.size() >= (64u << 10)) {
        sink(std::string_view(piece));
        piece.clear();
      }
    }
    piece += compact ? "}" : "\n  }";
  }
  piece += compact ? "}" : "\n}\n";
  sink(std::string_view(piece));
}

// A `std::istream` over a descriptor, read through the file-system port a buffer at a time.
class DescriptorBuffer final : public std::streambuf {
public:
  DescriptorBuffer(const base::FileSystem& file_system, int fd) : file_system_(file_system), fd_(fd) {}
  bool failed() const { return failed_; }
  bool held_nul() const { return held_nul_; }

protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    auto got = file_system_.read(fd_, std::span(reinterpret_cast<std::uint8_t*>(buffer_.data()), buffer_.size()));
    if (!got) failed_ = true;
    if (!got || *got == 0) return traits_type::eof();
    // JSON text never holds a NUL, which the parser would take for the end of its input.
    if (std::memchr(buffer_.data(), 0, *got) != nullptr) {
      held_nul_ = true;
      return traits_type::eof();
    }
    setg(buffer_.data(), buffer_.data(), buffer_.data() + *got);
    return traits_type::to_int_type(*gptr());
  }

private:
  const base::FileSystem& file_system_;
  int fd_;
  bool failed_ = false;
  bool held_nul_ = false;
  std::array<char, 64 * 1024> buffer_{};
};

// Reads the manifest in one pass, building it as the parser goes: the top object with exactly
// "formatVersion" (an unsigned number within 32 bits) and "files" (an object), and each file an
// object with exactly "executable", "bytes" (unsigned) and "sha256" (a string), no key twice.
// Anything else stops the parse. Reading the whole document into a JSON value and converting
// it after cost three passes over a library's eleven thousand paths.
class ManifestReader final : public nlohmann::json_sax<nlohmann::json> {
public:
  explicit ManifestReader(ExportManifest& into) : into_(into) {}

  bool complete() const { return at_ == At::End; }

  bool null() override { return false; }
  bool boolean(bool value) override {
    if (at_ != At::FileValue || key_ != Key::Executable) return false;
    file_.executable = value;
    return filled();
  }
  bool number_integer(number_integer_t) override { return false; }
  bool number_unsigned(number_unsigned_t value) override {
    if (at_ == At::TopValue && key_ == Key::FormatVersion) {
      if (value > std::numeric_limits<std::uint32_t>::max()) return false;
      into_.format_version = static_cast<std::uint32_t>(value);
      at_ = At::TopKey;
      return true;
    }
    if (at_ != At::FileValue || key_ != Key::Bytes) return false;
    file_.bytes = value;
    return filled();
  }
  bool number_float(number_float_t, const string_t&) override { return false; }
  bool string(string_t& value) override {
    if (at_ != At::FileValue || key_ != Key::Sha256) return false;
    file_.sha256 = std::move(value);
    return filled();
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    switch (at_) {
      case At::Start:
        at_ = At::TopKey;
        return true;
      case At::TopValue:
        if (key_ != Key::Files) return false;
        at_ = At::PathKey;
        return true;
      case At::PathValue:
        file_ = {};
        seen_file_keys_ = 0;
        at_ = At::FileKey;
        return true;
      default:
        return false;
    }
  }
  bool key(string_t& key) override {
    if (at_ == At::TopKey) {
      const Key named = key == "formatVersion" ? Key::FormatVersion : key == "files" ? Key::Files : Key::Other;
      if (named == Key::Other || !mark(seen_top_keys_, named)) return false;
      key_ = named;
      at_ = At::TopValue;
      return true;
    }
    if (at_ == At::PathKey) {
      path_ = std::move(key);
      at_ = At::PathValue;
      return true;
    }
    if (at_ == At::FileKey) {
      const Key named = key == "executable" ? Key::Executable
                        : key == "bytes"    ? Key::Bytes
                        : key == "sha256"   ? Key::Sha256
                                            : Key::Other;
      if (named == Key::Other || !mark(seen_file_keys_, named)) return false;
      key_ = named;
      at_ = At::FileValue;
      return true;
    }
    return false;
  }
  bool end_object() override {
    switch (at_) {
      case At::FileKey: {
        if (seen_file_keys_ != 0b111000) return false;
        const std::size_t before = into_.files.size();
        into_.files.emplace_hint(into_.files.end(), std::move(path_), std::move(file_));
        if (into_.files.size() == before) return false;  // a repeated path
        at_ = At::PathKey;
        return true;
      }
      case At::PathKey:
        at_ = At::TopKey;
        return true;
      case At::TopKey:
        if (seen_top_keys_ != 0b110) return false;
        at_ = At::End;
        return true;
      default:
        return false;
    }
  }
  bool start_array(std::size_t) override { return false; }
  bool end_array() override { return false; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
  enum class At { Start, TopKey, TopValue, PathKey, PathValue, FileKey, FileValue, End };
  enum class Key { FormatVersion = 1, Files = 2, Executable = 3, Bytes = 4, Sha256 = 5, Other = 6 };

  // Notes a key as seen; false when it was already.
  static bool mark(unsigned& seen, Key key) {
    const unsigned bit = 1u << static_cast<unsigned>(key);
    if ((seen & bit) != 0) return false;
    seen |= bit;
    return true;
  }

  bool filled() {
    at_ = At::FileKey;
    return true;
  }

  ExportManifest& into_;
  At at_ = At::Start;
  Key key_ = Key::Other;
  unsigned seen_top_keys_ = 0;
  unsigned seen_file_keys_ = 0;
  std::string path_;
  ExportFile file_;
};

}  // namespace

std::string export_checksum(std::span<const std::uint8_t> bytes) { return base::sha256_hex(bytes); }

ExportManifest ExportManifest::from_tree(const sync_contracts::SnapshotFileTree& tree) {
  ExportManifest manifest;
  for (const auto& [path, file] : tree)
    manifest.files.emplace_hint(manifest.files.end(), path,
                                ExportFile{file.executable, file.size(), base::to_hex(file.digest())});
  return manifest;
}

namespace {

template <typename Input>
std::expected<ExportManifest, SnapshotDirectoryError> parse_input(Input&& input) {
  ExportManifest manifest;
  manifest.format_version = 0;
  ManifestReader reader(manifest);
  try {
    if (!nlohmann::json::sax_parse(std::forward<Input>(input), &reader, nlohmann::json::input_format_t::json,
                                   /*strict=*/true, /*ignore_comments=*/false) ||
        !reader.complete())
      return std::unexpected(invalid_manifest());
  } catch (...) {
    return std::unexpected(invalid_manifest());
  }
  return manifest;
}

}  // namespace

std::expected<ExportManifest, SnapshotDirectoryError> ExportManifest::parse(std::string_view text) {
  // The strict reading's bounds: no byte-order mark (the parser would skip one) and no NUL (it
  // would end the input), nothing but white space after the object, valid UTF-8 and numbers.
  if (text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos)
    return std::unexpected(invalid_manifest());
  return parse_input(text);
}

std::expected<ExportManifest, SnapshotDirectoryError> ExportManifest::read(const base::FileSystem& file_system,
                                                                           int fd) {
  std::array<std::uint8_t, 3> start{};
  auto got = file_system.pread(fd, start, 0);
  if (!got) return std::unexpected(SnapshotDirectoryError::Kind::StorageUnavailable);
  if (*got == 3 && start == std::array<std::uint8_t, 3>{0xEF, 0xBB, 0xBF}) return std::unexpected(invalid_manifest());
  DescriptorBuffer buffer(file_system, fd);
  std::istream stream(&buffer);
  auto manifest = parse_input(stream);
  if (buffer.failed()) return std::unexpected(SnapshotDirectoryError::Kind::StorageUnavailable);
  if (buffer.held_nul()) return std::unexpected(invalid_manifest());
  return manifest;
}

std::expected<void, SnapshotDirectoryError> ExportManifest::validate() const {
  if (format_version != 1) return std::unexpected(SnapshotDirectoryError::backup_invalid("unsupported_export_format"));
  for (const auto& [path, file] : files) {
    ORVANE_TRY_VOID(snapshot_format::paths::path(path));
    if (!is_lower_hex_digest(file.sha256))
      return std::unexpected(SnapshotDirectoryError::backup_invalid("invalid_export_checksum"));
  }
  return {};
}

std::expected<SnapshotExportReceipt, SnapshotDirectoryError> ExportManifest::receipt() const {
  SnapshotExportReceipt receipt;
  receipt.files = files.size();
  for (const auto& [path, file] : files) {
    if (file.bytes > std::numeric_limits<std::uint64_t>::max() - receipt.bytes)
      return std::unexpected(SnapshotDirectoryError::backup_invalid("export_size_overflow"));
    receipt.bytes += file.bytes;
  }
  base::Sha256 compact;
  try {
    emit(*this, true, [&](std::string_view piece) { compact.update(piece); });
  } catch (const std::exception&) {
    return std::unexpected(invalid_manifest());
  }
  receipt.tree_sha256 = base::to_hex(compact.finish());
  return receipt;
}

std::expected<std::string, SnapshotDirectoryError> ExportManifest::written() const {
  std::string text;
  try {
    emit(*this, false, [&](std::string_view piece) { text += piece; });
  } catch (const std::exception&) {
    return std::unexpected(invalid_manifest());  // a path that is not UTF-8
  }
  return text;
}

std::expected<void, SnapshotDirectoryError> ExportManifest::write(const base::FileSystem& file_system, int fd) const {
  std::error_code failed;
  try {
    emit(*this, false, [&](std::string_view piece) {
      if (failed) return;
      if (auto written = file_system.write_all(fd, std::span(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()));
          !written)
        failed = written.error();
    });
  } catch (const std::exception&) {
    return std::unexpected(invalid_manifest());  // a path that is not UTF-8
  }
  // The system's reason goes with it, so that a full disk is named as one.
  if (failed) return std::unexpected(snapshot_export::refused_write(failed));
  return {};
}

}  // namespace orvane::host_services
