// The durable state of a recorded boot after any of its boundaries,
// rebuilt without running the boot again: the record's start, every
// boundary up to K replayed on a model of the names, then the files written
// from the start's content and the synced data (boot_record.h).
#ifndef FORGETFUL_DURABLE_REBUILD_H
#define FORGETFUL_DURABLE_REBUILD_H

#include <cstdint>
#include <string>

#include "host/forgetful/forgetful_modes.h"

// Writes into the empty folder `target` what the storage would hold had the
// power been cut right after boundary k of the stopped record, by the rules
// of `rules` (honest: names durable at once; strict-names: at their
// folder's fsync or a commit). Times are not kept; names, folders, kinds,
// modes, owners, content and hard links are. On success fills summary
// ("files=F folders=D bytes=B") and returns ""; else the reason.
std::string rebuild_durable_state(uint64_t k, const std::string& target, ForgetfulMode rules, std::string* summary);

// True for the modes whose rules a rebuild follows.
bool rebuild_follows(ForgetfulMode mode);

#endif
