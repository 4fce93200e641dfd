// Settling, at every engine open, what the launcher's own ways of writing a
// file leave when a process dies in the middle of one: the temporary file of
// an atomic write, and a partial download still under the name it is claimed
// by while it is checked (see storage/data_root_layout.h for the names).
#pragma once

#include <filesystem>

namespace vantmoor::maintenance {

// With the data-root lock held, before the engine is shared: in downloads a
// claimed partial file goes back to its ".part" name when nothing is there,
// so that its bytes resume, and is removed otherwise; in the data root and in
// approvals every temporary file of an atomic write is removed (the target
// still holds its former content). Only regular files whose names the
// parsers of data_root_layout.h recognise are touched, each reached beneath
// the data root without following a link.
//
// It never fails the open: what cannot be settled stays where it is, blocks
// no later operation (a write creates its temporary file fresh, a claim
// replaces a stale one of its name) and is tried again at the next open.
void settle_write_leftovers(const std::filesystem::path& data_root);

}  // namespace vantmoor::maintenance
