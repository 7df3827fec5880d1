#include "serial/port.h"

namespace kestrel {

PortResult PortResultOfOpenError(int32_t number) {
    if (number == kErrInvalidPort) return PortResult::Missing;
    if (number == kErrPortInUse) return PortResult::InUse;
    return PortResult::Error;
}

}  // namespace kestrel
