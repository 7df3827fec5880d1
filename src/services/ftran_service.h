#pragma once
// "FTRAN": the Organiser opens files on the PC, reads or writes them record by record (data
// files, converted to CSV where the settings say so), block by block (ORG containers) or as OPL
// source text, and closes them, over one request that lasts until the link drops.
//
// Promises: every failure is one DISCON with its reason code and ends the request; the open file
// is closed whenever the request ends, and a file written without CLOSE leaves the PC's old file
// as it was.
#include <cstdint>

#include "services/service_host.h"
#include "services/transfer_file.h"

namespace kestrel {

// FTRAN's part of the service session.
struct FtranSession {
    int16_t FtranStatus = 0;  // 0 no file, -1 open for reading, -2 open for writing
    uint8_t FtranType = 0;    // 0 data file, 1 OPL source, 2-16 block file
    uint8_t FtranMode = 0;    // open mode 0-4
    bool FtranMoved = false;  // a READ or WRITE moved data in this request
};

class FtranService final : public Service {
  public:
    FtranService(ServiceHost& host, TransferFile& file) : host_(host), file_(file) {}
    void Handle(int& event, const Bytes& data) override;
    const FtranSession& session() const { return session_; }

  private:
    void Open(int& event, const Bytes& args);
    void Close(int& event);
    void Write(int& event, const Bytes& args);
    void Read(int& event, const Bytes& args);
    void Fail(int& event, int reason);
    // A file failure, sent as its reason code.
    void Fail(int& event, const Error& error);

    ServiceHost& host_;
    TransferFile& file_;
    FtranSession session_;
};

// The name with the extension FTRAN adds for an Organiser file type when the name has none;
// sets csvSep for data files stored as CSV.
[[nodiscard]] std::string FtranFileName(const std::string& name, int type, int dataFileType,
                                        std::string& csvSep);

}  // namespace kestrel
