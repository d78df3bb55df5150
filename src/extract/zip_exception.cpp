/*
 * Turns a reader exception's cause code into text. Archive and zlib-style causes get fixed
 * messages, remove and rename failures get the system's message, and small error numbers get the C
 * runtime's wording. The constructor snapshots the platform's last error and errno. Any cause
 * without a fixed text falls back to those snapshots, so the exception has to be built straight
 * after the failing call, before anything else overwrites them.
 */
#include "extract/zip_exception.h"

#include <cerrno>

#include "platform/file.h"

namespace {

// The C runtime's texts for the error numbers the reader may carry as causes.
const char* RuntimeErrorText(int number) {
  // Only some numbers from 1 to 30 have a text. Any other number, including gaps such as 3, yields
  // null.
  switch (number) {
    case 1:
      return "Not super-user";
    case 2:
      return "No such file or directory";
    case 4:
      return "Interrupted system call";
    case 5:
      return "I/O error";
    case 6:
      return "No such device or address";
    case 9:
      return "Bad file number";
    case 12:
      return "Not enough space";
    case 13:
      return "Permission denied";
    case 14:
      return "Bad address";
    case 17:
      return "File exists";
    case 18:
      return "Cross-device link";
    case 19:
      return "No such device";
    case 20:
      return "Not a directory";
    case 21:
      return "Is a directory";
    case 22:
      return "Invalid argument";
    case 23:
      return "File table overflow";
    case 24:
      return "Too many open files";
    case 27:
      return "File too large";
    case 28:
      return "No space left on device";
    case 29:
      return "Illegal seek";
    case 30:
      return "Read-only file system";
    default:
      return nullptr;
  }
}

std::string RuntimeErrorDescription(int number) {
  const char* text = RuntimeErrorText(number);
  // A null text becomes a fixed placeholder, so callers always get a string.
  return text ? text : "Unknown error";
}

}  // namespace

// Both error numbers are read here once, so later changes to the thread's error state do not alter
// the description.
CZipException::CZipException(int cause, std::string fileName)
    : m_iCause(cause),
      m_szFileName(std::move(fileName)),
      m_uSystemError(platform::LastError()),
      m_iErrno(errno) {}

std::string CZipException::DescribeError() const {
  switch (m_iCause) {
    case badZipFile:
      return "Damaged or not a zip file";
    case badCrc:
      return "Crc mismatched";
    case noCallback:
      return "No disk-spanning callback functor set";
    case 104:
      return "Disk change aborted";
    case aborted:
      return "Action aborted";
    case abortedSafely:
      return "Action aborted safely";
    case nonRemovable:
      return "The device selected for the disk spanning archive is non removable";
    case tooManyVolumes:
      return "Limit of the maximum volumes reached (999)";
    case tooLongFileName:
      return "The filename of the file being added to the archive is too long";
    case badPassword:
      return "Incorrect password set for the file being decrypted";
    case dirWithSize:
      return "During testing found the directory with the size greater than 0";
    case internal:
      return "Internal error";
    case notRemoved:
      // Remove and rename failures quote the system's message for the error captured at
      // construction.
      return "Error while removing a file (" + platform::SystemErrorMessage(m_uSystemError) + ")";
    case notRenamed:
      return "Error while renaming a file (" + platform::SystemErrorMessage(m_uSystemError) + ")";
    case platfNotSupp:
      return "Cannot create the file for the specified platform";
    case cdirNotFound:
      return "The central directory was not found in the archive (or you were trying to open "
             "not the last disk of a multi-disk archive)";
    case unsafeFileName:
      return "The file name in the archive is not a safe name inside the destination folder";
    case badFileNameEncoding:
      return "The file name in the archive cannot be represented in the system's code page";
    case overlappingData:
      return "The data of the file overlap other data in the archive";
    case solidStreamDamaged:
      return "The compressed stream of the solid archive is damaged";
    case solidWindowTooLarge:
      return "The solid archive needs more memory to decompress than this launcher allows";
    case streamEnd:
      return "Zlib Library error (end of stream)";
    case errNo:
      if (m_iErrno == errNo) break;
      // Describes the errno snapshot rather than the cause code itself.
      return RuntimeErrorDescription(m_iErrno);
    case streamError:
      return "Zlib library error (stream error)";
    case dataError:
      return "Zlib library error (data error)";
    case memError:
      return "Not enough memory";
    case bufError:
      return "Zlib library error (buffer error)";
    case versionError:
      return "Zlib library error (version error)";
    default:
      // Causes 1 to 30 are read as runtime error numbers; for example, cause 13 yields "Permission
      // denied". Any other unlisted cause, such as 100, falls through to the snapshots below.
      if (m_iCause >= 1 && m_iCause <= 30) return RuntimeErrorDescription(m_iCause);
      break;
  }
  // Generic causes: what the system said last, else the runtime's error number.
  if (m_uSystemError != 0) return platform::SystemErrorMessage(m_uSystemError);
  // With no system error recorded, an errno of 0 or one outside the table yields the placeholder
  // text.
  return RuntimeErrorDescription(m_iErrno);
}
