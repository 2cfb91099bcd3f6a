#include "orvane/source-providers/source_access_error.hpp"

namespace orvane::source_providers {

using source_contracts::SourceProviderError;

SourceAccessError SourceAccessError::io(std::error_code error, std::string text) {
  if (text.empty()) text = error.message();
  return {Kind::Io, std::move(text), error};
}

std::string_view SourceAccessError::code() const {
  switch (kind_) {
    case Kind::InvalidInput: return "invalid_input";
    case Kind::UnsafeContent: return "unsafe_content";
    case Kind::ContentChanged: return "content_changed";
    case Kind::Network: return "network";
    case Kind::Cancelled: return "cancelled";
    case Kind::Io: return "io";
  }
  return "io";
}

std::string SourceAccessError::message() const {
  switch (kind_) {
    case Kind::ContentChanged: return "source content changed while it was read";
    case Kind::Cancelled: return "source operation cancelled";
    default: return text_;
  }
}

bool SourceAccessError::is_not_found() const {
  return kind_ == Kind::Io && io_ == std::errc::no_such_file_or_directory;
}

bool SourceAccessError::is_permission_denied() const {
  return kind_ == Kind::Io &&
         (io_ == std::errc::permission_denied || io_ == std::errc::operation_not_permitted);
}

SourceAccessError clone_for_progress(const SourceAccessError& error) {
  if (error.kind() == SourceAccessError::Kind::Io) return SourceAccessError::io(error.io_error(), error.message());
  return error;
}

SourceProviderError provider_error(const SourceAccessError& error) {
  using Kind = SourceAccessError::Kind;
  switch (error.kind()) {
    case Kind::InvalidInput: return SourceProviderError("invalid_input", error.message(), false);
    case Kind::UnsafeContent: return SourceProviderError("unsafe_content", error.message(), false);
    case Kind::ContentChanged:
      return SourceProviderError("source_content_changed",
                                 "Source content changed during observation; retry the operation", true);
    case Kind::Network: return SourceProviderError("network", error.message(), true);
    case Kind::Cancelled: return SourceProviderError::cancelled();
    case Kind::Io:
      if (error.is_permission_denied()) return SourceProviderError("source_permission_denied", error.message(), true);
      return SourceProviderError("source_io", error.message(), true);
  }
  return SourceProviderError("source_io", error.message(), true);
}

}  // namespace orvane::source_providers
