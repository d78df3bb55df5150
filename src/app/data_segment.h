// The launcher's own look at its data segment (layout and reader: package/segment.h).
#pragma once

#include <string>

// The header text of the launcher file at `path`, or empty text when it has no readable data
// segment ("Data segment not found." is shown when the window holds no marker).
// `found`, when given, tells whether a marker was found at all.
std::string LocateDataSegment(const std::string& path, bool* found = nullptr);
