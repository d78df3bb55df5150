// What the ZIP reader raises about an archive: a cause code with its text, plus the system's
// and the runtime's error numbers as they were when it was raised.
#pragma once

#include <string>

#include "platform/exceptions.h"

class CZipException : public CException {
 public:
  explicit CZipException(int cause, std::string fileName = {});
  // The cause's text, word for word.
  std::string DescribeError() const;
  std::string GetErrorMessage() const override { return DescribeError(); }

  int m_iCause;
  std::string m_szFileName;
  // The error numbers as they were when the exception was raised; generic causes describe them.
  unsigned long m_uSystemError;
  int m_iErrno;

  enum {
    noError = 0,
    generic = 100,
    badZipFile = 101,
    badCrc = 102,
    noCallback = 103,
    aborted = 105,
    abortedAction = 105,
    abortedSafely = 106,
    nonRemovable = 107,
    tooManyVolumes = 108,
    tooLongFileName = 109,
    badPassword = 110,
    dirWithSize = 111,
    internal = 112,
    notRemoved = 113,
    notRenamed = 114,
    platfNotSupp = 115,
    cdirNotFound = 116,
    // A name that would leave the destination folder, name a device or an alternate stream,
    // or hold an empty component or a control character.
    unsafeFileName = 120,
    // A name flagged as UTF-8 that is not valid UTF-8 or that the system's code page cannot hold.
    badFileNameEncoding = 121,
    // An entry whose data run into the next entry or the central directory (a zip bomb trick).
    overlappingData = 122,
    // A solid archive's stream that does not decode to what its index says.
    solidStreamDamaged = 123,
    // A solid archive's stream that needs a larger window than this process decodes with.
    solidWindowTooLarge = 124,
    streamEnd = 500,
    needDict = 501,
    errNo = 502,
    streamError = 503,
    dataError = 504,
    memError = 505,
    bufError = 506,
    versionError = 507,
  };
};
