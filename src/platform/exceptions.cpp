/*
 * what() keeps GetErrorMessage's text in a member so the pointer it returns stays valid; if
 * building that text throws, a fixed text is returned instead.
 */
#include "platform/exceptions.h"

#include "platform/file.h"

const char* CException::what() const noexcept {
  try {
    m_strWhat = GetErrorMessage();
  } catch (...) {
    return "exception";
  }
  return m_strWhat.c_str();
}

std::string CFileException::GetErrorMessage() const {
  std::string text = platform::SystemErrorMessage(m_lOsError);
  if (!m_strFileName.empty()) text += " (" + m_strFileName + ")";
  return text;
}
