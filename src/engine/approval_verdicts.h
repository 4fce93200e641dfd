// The approval test of installed releases for the state view, which asks it
// for every installed game outside the catalog at every poll: a verdict is
// remembered for the release and the exact bytes of its approval record, so
// only a new or changed record is parsed and its signature checked again,
// and a record known unchanged since its last read is not even read.
#pragma once

#include "engine/engine.h"
#include "records/feed_records.h"

namespace vantmoor::engine {

// Whether check_installed_record would pass for `release`. The record is
// link-guarded at every call; its verification is reused when the same
// release, record bytes, release key and distribution origin were verified
// before in this process. The bytes are read again unless the record's file
// stamp is unchanged since a read made when its last change was already more
// than a second old (platform/file_stamp.h), so a changed record is always
// judged again. Takes no engine lock; safe from any thread.
bool approval_holds(const Engine& engine, const records::Release& release);

}  // namespace vantmoor::engine
