#pragma once
// Organiser file names to PC paths under the download folder.
//
// Promises: the result is an absolute path with "/" separators whose folder exists, or empty when
// the name is unusable (control characters, too long, "*" where wildcards are not allowed, a
// missing folder, a folder where a file is wanted). Names match existing files and folders
// without regard to case and the existing entry's own name is used; a short (8.3) name with "~"
// (the Organiser writes ">") finds the file it stands for. Unless the host allows outside paths,
// the download folder is the root the Organiser sees: a leading "\" or a drive prefix means its
// top, ".." never climbs above it and symbolic links that lead outside it are refused.
#include <string>

#include "services/service_host.h"

namespace kestrel {

[[nodiscard]] std::string MapOrganiserName(const ServiceHost& host, const std::string& name,
                                           bool mustExist, bool wildcardsAllowed);

}  // namespace kestrel
