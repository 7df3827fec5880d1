#include "common/reason_codes.h"

#include <cerrno>

namespace kestrel {

uint8_t FileErrorToCode(int err) {
    switch (err) {
        case kErrBadHandle:
        case EBADF:
            return kReasonBadRequest;
        case ENOENT:
        case ENOTDIR:
        case ENAMETOOLONG:
        case EISDIR:
        case ELOOP:
        case EINVAL:
        case EILSEQ:
        case EROFS:
            return kReasonNotFound;
        case EBUSY:
        case ETXTBSY:
        case EACCES:
        case EPERM:
            return kReasonInUse;
        case EEXIST:
            return kReasonExists;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return kReasonDiskFull;
        case kErrEndOfFile:
            return kReasonEndOfFile;
        case kErrNotAllowed:
        default:
            return kReasonNotAllowed;
    }
}

}  // namespace kestrel
