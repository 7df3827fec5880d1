#include "common/result.h"

#include <cstring>

namespace kestrel {

Error ErrnoError(int err, std::string source, const std::string& context) {
    std::string text = std::strerror(err);
    if (!context.empty()) text = context + ": " + text;
    return Error{err, std::move(text), std::move(source)};
}

}  // namespace kestrel
