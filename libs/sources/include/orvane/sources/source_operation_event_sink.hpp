#pragma once
// The observer of source operations, which each program implements, apart from the other ports
// of discovery (discovery_ports.hpp): an implementation needs only the records it is handed,
// which source_operation_records.hpp holds.

namespace orvane::sources {

struct SourceOperation;
struct SourceOperationProgress;

// Observers of operations.
class SourceOperationEventSink {
public:
  virtual ~SourceOperationEventSink() = default;
  virtual void publish(const SourceOperation& operation) = 0;
  virtual void publish_preview(const SourceOperationProgress& progress) = 0;
};

}  // namespace orvane::sources
