// The archive password: the MD5 of the header's `pid` text. Shared by the launcher, which hands it
// to the ZIP reader, and the packer, which encrypts with it.
#pragma once

#include <string>

#include "markup/markup_document.h"

// `header` must be loaded with FindElement("QB_ZCD") done. Returns the lowercase hex MD5 of the
// first `pid` child's decoded text (whitespace included; `<pid/>` hashes zero bytes), or empty
// text when there is no `pid`. Restarts the child search.
std::string DeriveArchivePassword(MarkupDocument& header);
