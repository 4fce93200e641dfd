// The player's case, each beside the plain tools doing the same durable work
// (see paired_runs.h for how pairs are run and reported).
#pragma once

#include "player/paired_runs.h"
#include "player/player_package.h"
#include "player/server_process.h"

namespace vantmoor::bench {

// A whole install from the signed feed's release to the approved game, beside
// curl + sync + sha256sum of the package, unzip, sync and sha256sum of every
// file. Goal: at most 0.35 of the chain's time.
Outcome bench_install(ServerProcess& server, const PlayerPackage& package, int pairs);

// A 1 GiB download to the partial file, beside `curl -o` + `sync` of the
// file. Goal: at most 1.1.
Outcome bench_download(ServerProcess& server, double scale, int pairs);

// Extraction with every file hashed and synced, beside `unzip` + `sha256sum`
// of every file. Goal: at most 0.5.
Outcome bench_extract(const PlayerPackage& package, int pairs);

// Verification of the installed files while they are cached, beside
// `xargs -P8 sha256sum`. Goal: at most 0.25.
Outcome bench_verify_cached(const PlayerPackage& package, int pairs);

// Verification with every file's pages dropped first, beside reading the same
// files cold with 8 parallel readers (the disk's floor). Goal: at most 1.2.
Outcome bench_verify_cold(const PlayerPackage& package, int pairs);

}  // namespace vantmoor::bench
