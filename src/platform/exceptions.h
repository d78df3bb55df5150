// The exception family of the launcher. Thrown by value, caught by const reference.
#pragma once

#include <stdexcept>
#include <string>

// Base of every exception the launcher's own code raises.
class CException : public std::exception {
 public:
  ~CException() override = default;
  // The text a message box shows for this exception.
  virtual std::string GetErrorMessage() const = 0;
  const char* what() const noexcept override;

 protected:
  mutable std::string m_strWhat;
};

// A file could not be opened, read, created or written. Carries the system error code as it was
// when the failure happened, and the file's name.
class CFileException : public CException {
 public:
  CFileException(unsigned long osError, std::string fileName)
      : m_lOsError(osError), m_strFileName(std::move(fileName)) {}

  // The system's text for the error code, with the file name when there is one.
  std::string GetErrorMessage() const override;

  unsigned long m_lOsError;
  std::string m_strFileName;
};
