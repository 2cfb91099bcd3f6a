/*
 * Builds access failures and translates them into `SourceProviderError`. A failure holds a kind, a
 * text whose URL credentials are stripped at construction, and a system error code that the
 * predicates here consult for `Io` alone. Code and message are worked out from the kind on
 * request. `provider_error` adds whether a retry is worthwhile and keeps the failure as the cause,
 * except for a cancellation.
 */
#include "orvane/source-providers/source_access_error.hpp"

#include "orvane/base/url_credentials.hpp"

namespace orvane::source_providers {

using source_contracts::SourceProviderError;

SourceAccessError::SourceAccessError(Kind kind, std::string_view text, std::error_code io)
    : kind_(kind), text_(base::without_url_credentials(text)), io_(io) {}

SourceAccessError SourceAccessError::io(std::error_code error, std::string text) {
  // Without a text of its own the failure takes the system's message, so it still says what went
  // wrong.
  if (text.empty()) text = error.message();
  SourceAccessError made(Kind::Io, std::move(text), error);
  made.name_cause(base::system_cause(error));
  return made;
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
    // This kind and `Cancelled` answer with a fixed sentence and ignore the stored text.
    case Kind::ContentChanged: return "source content changed while it was read";
    case Kind::Cancelled: return "source operation cancelled";
    default: return text_;
  }
}

bool SourceAccessError::is_not_found() const {
  return kind_ == Kind::Io && io_ == std::errc::no_such_file_or_directory;
}

bool SourceAccessError::is_permission_denied() const {
  // EACCES and EPERM both count as a denied permission.
  return kind_ == Kind::Io &&
         (io_ == std::errc::permission_denied || io_ == std::errc::operation_not_permitted);
}

SourceAccessError clone_for_progress(const SourceAccessError& error) {
  // Passing the message on keeps the failure's own text; an empty one would be replaced by the
  // system's.
  if (error.kind() == SourceAccessError::Kind::Io)
    return base::caused_by(SourceAccessError::io(error.io_error(), error.message()), error);
  return error;
}

SourceProviderError provider_error(const SourceAccessError& error) {
  using Kind = SourceAccessError::Kind;
  const auto answer = [&error](std::string_view code, bool retryable) {
    return base::caused_by(SourceProviderError(code, error.message(), retryable), error);
  };
  switch (error.kind()) {
    case Kind::InvalidInput: return answer("invalid_input", false);
    case Kind::UnsafeContent: return answer("unsafe_content", false);
    case Kind::ContentChanged:
      // The code differs from the `content_changed` of `code()`, and the text asks for a retry.
      return base::caused_by(SourceProviderError("source_content_changed",
                                                 "Source content changed during observation; retry the operation",
                                                 true),
                             error);
    case Kind::Network: return answer("network", true);
    case Kind::Cancelled: return SourceProviderError::cancelled();
    case Kind::Io:
      // EACCES gives `source_permission_denied`, ENOENT gives `source_io`; both are retryable.
      if (error.is_permission_denied()) return answer("source_permission_denied", true);
      return answer("source_io", true);
  }
  return answer("source_io", true);
}

SourceAccessError::operator SourceProviderError() const { return provider_error(*this); }

}  // namespace orvane::source_providers
