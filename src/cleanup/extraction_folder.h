// The owner of a run's extraction folder, from its creation to its clean-up.
#pragma once

#include <string>
#include <utility>

namespace cleanup {

// Owns a folder made for one run. Whichever way the run ends (its own end, an early return, an
// exception, running out of memory) the folder goes through the clean-up step: emptied and
// removed, or, where a file is still held, left as the clean-up step leaves it.
class ExtractionFolder {
 public:
  // Takes over `path` (empty: nothing is owned).
  explicit ExtractionFolder(std::string path) noexcept : m_path(std::move(path)) {}
  ~ExtractionFolder();
  ExtractionFolder(const ExtractionFolder&) = delete;
  ExtractionFolder& operator=(const ExtractionFolder&) = delete;

  const std::string& Path() const { return m_path; }
  bool Owns() const { return m_owned && !m_path.empty(); }

  // The run's clean-up step (CleanUpExtractionFolder). Afterwards nothing is owned.
  void CleanUp();
  // Removes the folder while it is still empty, with one try. Afterwards nothing is owned.
  void RemoveEmpty();

 private:
  std::string m_path;
  bool m_owned = true;
};

}  // namespace cleanup
