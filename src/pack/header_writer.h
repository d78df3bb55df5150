// The launch header in the shape the shipped launcher packages use:
//
//   <QB_ZCD>CR LF
//   <Message/>CR LF
//   <Title>...</Title>CR LF
//   <Run>...</Run>CR LF
//   <Prog>1</Prog>CR LF
//   <UsePW>0</UsePW>CR LF
//   <pid>...</pid>CR LF            (only when the archive is encrypted)
//   </QB_ZCD>CR LF
#pragma once

#include <string>

namespace pack {

struct LaunchHeader {
  std::string title;
  std::string run;  // relative path, backslash separators
  bool silent = false;
  bool usePassword = false;
  std::string pid;  // the identifier the password derives from; only with usePassword
};

// Replaces the five characters the header reader decodes with their entity references.
std::string EscapeMarkup(const std::string& text);
std::string ComposeHeader(const LaunchHeader& header);
// A fresh identifier: 36 characters, 8-4-4-4-12 upper-case hexadecimal (a random version 4 UUID).
std::string MakeIdentifier();
// The archive password the launcher will derive from this header.
std::string PasswordFor(const std::string& headerText);

}  // namespace pack
