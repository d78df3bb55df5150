// Compresses a source tree into the archive of a package. Files are cut into chunks that the
// worker threads deflate independently; each chunk after the first is primed with the 32 KiB
// before it, and all but a file's last chunk end on a byte boundary (a sync flush), so the
// chunks join into one Deflate stream that compresses as well as a single pass while every
// core works, even on one large file. Chunks a quick trial finds incompressible join the stream
// as stored blocks; a small file that does not shrink at all is Stored. The writer takes small
// files whole and large ones a chunk at a time, in archive order, completing a large entry's
// header once its data is written; the bytes read but not yet written stay within a few chunks per
// thread, whatever the file sizes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pack/source_tree.h"
#include "pack/zip_writer.h"

namespace pack {

struct ArchiveOptions {
  int level = 6;                          // 0 stores everything
  const std::string* password = nullptr;  // encrypt every file entry when set
  std::optional<int64_t> fixedTime;       // SOURCE_DATE_EPOCH: every entry gets this time (UTC)
  unsigned threads = 0;                   // 0: one per processor
  // Called now and then from the writing thread with the bytes of file data done so far.
  std::function<void(uint64_t done)> progress;
};

void WriteArchive(ZipWriter& zip, const std::vector<SourceItem>& items,
                  const ArchiveOptions& options);

}  // namespace pack
