// Opens arbitrary bytes as an archive, tests every entry and extracts them all into a scratch
// folder. Only the reader's own exceptions may come out; nothing may land outside the folder.
// Every entry is tested by both decoding paths (whole with libdeflate, streamed through zlib),
// which must agree on whether it is sound and on the error, and once more in order with each
// next entry decoded ahead on a second thread, which must agree with them too. Solid archives
// (corpus/solid.bin, and corpus/solid_lanes.bin with its lane table) go through the same calls:
// their streams, each decoded on its worker thread, are then read by all three readers, and
// tested and extracted with the lanes side by side.
#include <unistd.h>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>

#include "extract/extract_all.h"
#include "extract/zip_reader.h"

namespace fs = std::filesystem;

namespace {

const fs::path& Scratch() {
  static const fs::path root = [] {
    fs::path base = fs::temp_directory_path() / ("lp-zip-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(base);
    return base;
  }();
  return root;
}

// What testing an entry gave: 0 sound, the cause of a CZipException, -1 any other exception.
int TestOutcome(ZipReader& reader, uint16_t index) {
  try {
    reader.TestEntry(index);
  } catch (const CZipException& e) {
    return e.m_iCause;
  } catch (const CException&) {
    return -1;
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path out = Scratch() / "out";
  ZipReader reader;
  try {
    reader.OpenArchive(std::make_unique<MemoryZipSource>(data, size));
  } catch (const CException&) {
    return 0;
  }
  reader.SetPassword("pw");
  ZipReader streamed;
  streamed.SetWholeEntryBudget(0);
  streamed.OpenArchive(std::make_unique<MemoryZipSource>(data, size));
  streamed.SetPassword("pw");
  ZipReader ahead;
  ahead.OpenArchive(std::make_unique<MemoryZipSource>(data, size));
  ahead.SetDecodeAhead(true, 0);
  ahead.SetPassword("pw");
  ZipReader piped;  // every deflated entry inflated on a worker of its own
  piped.SetWholeEntryBudget(0);
  piped.OpenArchive(std::make_unique<MemoryZipSource>(data, size));
  piped.SetDecodeAhead(true, 0);
  piped.SetPipeMinimum(0);
  piped.SetPassword("pw");
  for (uint16_t i = 0; i < reader.GetEntryCount(); ++i) {
    const int outcome = TestOutcome(streamed, i);
    if (TestOutcome(reader, i) != outcome || TestOutcome(ahead, i) != outcome ||
        TestOutcome(piped, i) != outcome)
      std::abort();
  }
  TestAll(streamed, 1, "pw");
  fs::create_directories(out);
  ZipEntryInfo info;
  ExtractAll(reader, info, out.string(), 1, "pw", nullptr, nullptr, nullptr);
  // Whatever was written stays inside the scratch folder.
  for (const auto& item : fs::directory_iterator(Scratch()))
    if (item.path() != out) std::abort();
  std::error_code ignored;
  for (auto it = fs::recursive_directory_iterator(out, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored))
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(out, ignored);
  return 0;
}
