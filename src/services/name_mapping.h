#pragma once
// Organiser file names to PC paths under the download folder.
//
// Promises: the result is an absolute path with "/" separators whose folder exists, or empty when
// the name is unusable (control characters, too long, "*" where wildcards are not allowed, a
// missing folder, a folder where a file is wanted). Names match existing files and folders
// without regard to case and the existing entry's own name is used; a short (8.3) name with "~"
// (the Organiser writes ">") finds the file it stands for. Unless the host allows outside paths,
// the download folder is the root the Organiser sees: a leading "\" or a drive prefix means its
// top, ".." never climbs above it and no symbolic link is followed. With
// outside paths a leading "\" (after a drive prefix or not) means the file system's root. A name
// that allows wildcards is a listing's pattern: its last component is kept as given.
// Bytes above 127 are the display's characters of the same number (ISO 8859-1): a new name gets
// them in UTF-8, and an existing name is found by its UTF-8 form or, as older versions stored
// it, byte for byte.
#include <string>
#include <string_view>

#include "common/folder_entry.h"
#include "services/service_host.h"

namespace kestrel {

// The last component of an Organiser name: what follows its last "\" or "/", or its drive
// prefix, without blanks around it.
[[nodiscard]] std::string_view LastComponent(std::string_view name);
// True when the last component has a "." followed by at most four characters; a "." in a
// folder's name is no extension of the file.
[[nodiscard]] bool HasExtension(std::string_view name);
// True when the name stands for a file: its last component is not empty. "\", "C:", "SUB\" and
// an empty name stand for a folder, to which no extension may be added.
[[nodiscard]] bool NamesAFile(std::string_view name);

// The name's place: the descriptor of its folder (reached without following a symbolic link
// unless outside paths are allowed) and its name there; an empty entry when it is unusable. A
// symbolic link as the last name, or a name in the form of the program's pending files, is
// unusable too.
[[nodiscard]] FolderEntry LocateOrganiserName(const ServiceHost& host, const std::string& name,
                                              bool mustExist, bool wildcardsAllowed);
// The path of LocateOrganiserName's entry ("" when unusable).
[[nodiscard]] std::string MapOrganiserName(const ServiceHost& host, const std::string& name,
                                           bool mustExist, bool wildcardsAllowed);

}  // namespace kestrel
