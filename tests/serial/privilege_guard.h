#pragma once
// Lets a test running as root see the refusals an ordinary user gets: while alive, the process
// works without the capabilities that override file modes (CAP_DAC_OVERRIDE,
// CAP_DAC_READ_SEARCH) and terminal exclusivity (CAP_SYS_ADMIN). Does nothing for other users.
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kestrel::test {

class PrivilegeGuard {
  public:
    PrivilegeGuard() {
        if (syscall(SYS_capget, &header_, saved_) != 0) return;
        __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
        lowered[0].effective &=
            ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_SYS_ADMIN));
        ok_ = syscall(SYS_capset, &header_, lowered) == 0;
        restore_ = ok_;
    }
    ~PrivilegeGuard() {
        if (restore_) (void)syscall(SYS_capset, &header_, saved_);
    }
    PrivilegeGuard(const PrivilegeGuard&) = delete;
    PrivilegeGuard& operator=(const PrivilegeGuard&) = delete;
    // False when the capabilities could not be dropped: the test cannot show the refusal.
    bool ok() const { return ok_; }

  private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
    bool ok_ = false;
    bool restore_ = false;
};

}  // namespace kestrel::test
