#pragma once
// The program's files in the user's state folder ($XDG_STATE_HOME/kestrel, default
// ~/.local/state/kestrel): the trace on disk and the transfer journal, both appended to.
#include <string>
#include <string_view>

#include "common/result.h"
#include "common/unique_fd.h"

namespace kestrel {

// The path of the file name in the state folder; empty when neither XDG_STATE_HOME nor HOME
// gives a folder (relative paths do not count).
[[nodiscard]] std::string StateFilePath(std::string_view name);

// Opens path for appending, creating it (0600 before the umask) and its missing folders (made
// private, 0700). Errors: the errno of the folder or the file that could not be made or opened.
[[nodiscard]] Result<UniqueFd> OpenForAppending(const std::string& path);

}  // namespace kestrel
