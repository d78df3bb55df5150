// The run's last step: empties the extraction folder and removes it.
#pragma once

#include <cstdint>
#include <string>

namespace cleanup {

// How long the extraction folder's removal waits for whatever still holds it for a moment: a
// console program's console host (about half a second under Wine), a virus scanner.
constexpr uint32_t kFolderRemovalPatienceMs = 2000;

// Deletes everything below folder, hidden and read-only files included, going on past files
// that cannot be deleted, then removes folder itself, waiting a little for a folder that is
// held for a moment. Whatever could not be deleted stays, without a message.
void CleanUpExtractionFolder(const std::string& folder);

// Removes an empty folder. While the removal fails in a way that something holding the folder or
// a file just deleted in it explains, it is tried again every few milliseconds for up to
// patienceMs, pumping the thread's messages in between when pump is set. True when it is gone.
bool RemoveFolderPatiently(const std::string& folder, uint32_t patienceMs, bool pump);

}  // namespace cleanup
