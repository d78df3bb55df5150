// The launch settings a header carries (root QB_ZCD, one child element per setting).
#pragma once

#include <string>

struct LaunchSettings {
  std::string m_strRun;       // program to start, relative to the extraction folder
  std::string m_strTitle;     // caption of the progress window
  int m_nProg = 1;            // 0: no progress window
  int m_nUsePW = 0;           // non-zero: entries are decrypted with m_strPassword
  bool m_bHasPid = false;     // whether the header names an identifier
  std::string m_strPassword;  // derived from the identifier; empty without one
};

// Reads every setting the header holds; the others keep their start values. False (and nothing
// read) when the header does not load or its root is not QB_ZCD.
bool ReadLaunchSettings(const std::string& header, LaunchSettings& settings);

// Integer settings read the way the C runtime's atoi reads text: leading white space, a sign,
// decimal digits up to the first other character; 0 without a number.
int ReadInteger(const std::string& text);
