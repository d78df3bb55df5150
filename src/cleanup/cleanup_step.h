// The run's last step: empties the extraction folder and removes it.
#pragma once

#include <string>

namespace cleanup {

// Deletes everything below folder, hidden and read-only files included, going on past files
// that cannot be deleted, then removes folder itself. Whatever could not be deleted stays.
void CleanUpExtractionFolder(const std::string& folder);

}  // namespace cleanup
