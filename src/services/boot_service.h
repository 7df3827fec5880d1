#pragma once
// "BOOT": sends relocatable machine code from a PC boot file (.bin) to the Organiser: the code
// length, then, once the Organiser names its load address, the relocated code in blocks of at
// most 200 bytes, each after its target address; DISCON 0 after the last block.
//
// Promises: the file is read completely and checked (both checksums, relocation offsets inside
// the code) before anything is sent; a short or damaged file gives 188, never a read past its
// end. Relocated words and block addresses beyond 65535 wrap modulo 65536.
#include <cstdint>

#include "common/bytes.h"
#include "services/service_host.h"
#include "services/transfer_file.h"

namespace kestrel {

// BOOT's part of the service session.
struct BootSession {
    uint16_t BootPhase = 0;    // 0 idle, 1 waiting for the name, 2 for the address, 3 sending
    uint32_t BootAddress = 0;  // target address of the next block
    Bytes BootCode;            // code still to send
    Bytes BootRelocs;          // relocation table as read from the file
};

class BootService final : public Service {
  public:
    // The boot file is read whole at once, so the shared open file is not needed.
    BootService(ServiceHost& host, TransferFile& /*file*/) : host_(host) {}
    void Handle(int& event, const Bytes& data) override;
    const BootSession& session() const { return session_; }

  private:
    void LoadFile(int& event, const Bytes& name);
    void SendBlock(int& event);
    void Fail(int& event, int reason);

    ServiceHost& host_;
    BootSession session_;
};

// Sum modulo 65536 of the bytes (words false) or of the big-endian words (words true; an odd
// last byte counts as a high byte), as two bytes.
[[nodiscard]] Bytes BootChecksum(const Bytes& text, bool words);

}  // namespace kestrel
