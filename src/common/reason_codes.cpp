#include "common/reason_codes.h"

#include <cerrno>

namespace kestrel {

const char* ReasonMeaning(int code) {
    switch (code) {
        case kReasonOk:
            return "no error";
        case kReasonRecordTooLong:
            return "record longer than asked for";
        case kReasonDiskFull:
            return "disk full";
        case kReasonExists:
            return "file exists";
        case kReasonNotAllowed:
            return "access not allowed";
        case kReasonNotFound:
            return "file not found";
        case kReasonBadRequest:
            return "bad request";
        case kReasonInUse:
            return "in use or access denied";
        case kReasonEndOfFile:
            return "end of file";
        default:
            return "unknown reason";
    }
}

uint8_t FileErrorToCode(int err) {
    switch (err) {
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
        case E2BIG:  // no sheet is that large: a file to refuse, not a disk to blame
            return kReasonNotAllowed;
        default:
            return kReasonNotAllowed;
    }
}

uint8_t FileErrorToCode(const Error& error) {
    if (!error.code) return FileErrorToCode(error.errnum);
    switch (*error.code) {
        case ErrorCode::RecordTooLong:
            return kReasonRecordTooLong;
        case ErrorCode::DiskFull:
            return kReasonDiskFull;
        case ErrorCode::Exists:
            return kReasonExists;
        case ErrorCode::NotFound:
            return kReasonNotFound;
        case ErrorCode::BadHandle:
            return kReasonBadRequest;
        case ErrorCode::InUse:
            return kReasonInUse;
        case ErrorCode::EndOfFile:
            return kReasonEndOfFile;
        default:  // NotAllowed, and a code that is no file's
            return kReasonNotAllowed;
    }
}

}  // namespace kestrel
