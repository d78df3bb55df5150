// Removing what launchers of ours left behind: folders whose lock nobody holds any more, because
// the launcher that made them (and the program it started) died without cleaning up.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/folder_lock.h"

namespace cleanup {

// The prefix of an extraction folder's name, followed by its number.
constexpr char kExtractionFolderPrefix[] = "qb_ext_temp_";

// How long a start may spend removing leftovers before it goes on with its own run. With
// nothing to remove it costs one listing of the base folder and one open per folder of ours.
constexpr uint32_t kSweepBudgetMs = 1000;

// Empties and removes `folder`, whose lock `lock` this process holds alone: everything else
// first, as the clean-up step does (never following a link out of the folder), then the lock,
// closed and deleted, and last the folder itself, waiting up to patienceMs for it. When anything
// but the lock is left, the lock is closed and its file kept, so that a later sweep tries again.
void CleanUpLockedFolder(const std::string& folder, platform::FolderLock& lock, uint32_t patienceMs,
                         bool pump);

// Removes every "<base>\qb_ext_temp_<n>" whose lock it can take, that is, whose owner and
// owner's program are gone. Folders without our lock file, with a lock that is held, or links are
// never touched. Stops starting on further folders once budgetMs have passed. Returns how many it
// removed.
int SweepAbandonedFolders(const std::string& base, uint32_t budgetMs);

// Removes the subfolders of a cached app's folder that are content keys other than `keep`, that
// no launcher uses (their lock can be taken alone) and that `mayGo` lets go (asked of the folder
// while its lock is held). Same safety and budget as the sweep.
int RemoveUnusedKeys(const std::string& appFolder, const std::string& keep, uint32_t budgetMs,
                     const std::function<bool(const std::string& folder)>& mayGo);

}  // namespace cleanup
