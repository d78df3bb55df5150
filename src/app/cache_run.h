// Where a cached package lives:
//
//   <base>\Launchpack\                     private to the user, like each folder below it
//     <app id>\                            one per app (the header's CacheApp)
//       <key>\                             one per content (the header's Cache): published whole
//         .launchpack-lock                 held, shared, by every launcher running this key
//         .launchpack-manifest             what <key>\app must still hold to be run
//         .launchpack-built                the version's build time (the header's CacheBuilt)
//         app\                             the program's folder, exactly the archive's entries
//       qb_ext_temp_<n>\                   a first start's private extraction, until published
//
// <base> is the /T: folder, or else the user's local application data (%LOCALAPPDATA%).
#pragma once

#include <string>

struct LaunchSettings;

// True when the package's key has been published below the base (the /T: folder, or empty for
// the default), as far as a look at its manifest tells; the full check comes with the run.
bool IsPublished(const std::string& baseOption, const LaunchSettings& settings);
