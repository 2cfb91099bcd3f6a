#pragma once
// The commands of the account panel, the Cloud sync page and the backup dialogs. Each is one
// runtime call on the blocking pool, whose events go out once the call has returned, failed or
// not (a step that did not complete answers "internal" with the command's own text and emits
// nothing):
// - the account: the view, the browser sign-in (it holds its blocking thread for the whole wait,
//   the pool grows for the others), its re-opening and cancellation, sign-out, recheck, sync
//   qualification, the credential remedies, the account website; account failures answer their
//   code as code and message, and the changes emit "account://invalidated";
// - cloud sync: the status, one pass, the cloud-restore review, conflicts, retained versions and
//   their restore; a pass and the three restores emit the five account-data invalidations;
// - backups: export, preview and import; an import emits the discovery, skills, subagents and
//   settings invalidations.
// After a call that replaced local state (a "confirmed" pass, a restore, an import) the saved
// preferences are re-applied on the same worker; its outcome is the receipt's
// "presentationProblem".

#include "orvane/desktop/commands.hpp"

namespace orvane::desktop {

void add_account_commands(CommandTable& table);
void add_account_sync_commands(CommandTable& table);
void add_backup_commands(CommandTable& table);

// All three.
void add_account_data_commands(CommandTable& table);

}  // namespace orvane::desktop
