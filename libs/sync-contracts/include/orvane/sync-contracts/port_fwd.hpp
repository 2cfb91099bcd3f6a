#pragma once
// The interfaces of port.hpp, only named: for a header that holds or passes them by handle or
// reference and calls none of them.

namespace orvane::sync_contracts {

class SnapshotGitStore;
class SnapshotGitTransport;
class SnapshotRepositoryControl;
class SnapshotAcceptanceControl;
class SnapshotHistoryControl;
class SnapshotTextMerger;
class SnapshotSyncActivityStore;
class SnapshotDirectoryStore;
class SnapshotBaselineStore;
class AccountSnapshotSyncApply;
class AccountSnapshotCapture;
class SourceConfigurationExporter;
class AccountSnapshotApply;
class SourceConfigurationRestorer;
class SnapshotSourceOperationGuard;
class SnapshotSourceOperationBoundary;
class SnapshotDevicePlanner;
class SnapshotDeviceSession;

}  // namespace orvane::sync_contracts
