#pragma once
// "FILE": direct access to one PC file per request: bytes with positioning, a text file line by
// line, or a listing of matching files by short or full names. No conversion, no extension added;
// CLOSE ends the request.
//
// Promises: every failure is one DISCON with its reason code and ends the request; the file is
// closed and any temporary file deleted however the request ends; a file written without CLOSE
// leaves the PC's old file as it was.
#include <cstdint>
#include <string>

#include "services/service_host.h"
#include "services/transfer_file.h"

namespace kestrel {

// FILE's part of the service session.
struct FileSession {
    int16_t FileStatus = 0;  // 0 no file, -1 open for reading, -2 open for writing
    uint16_t FileKind = 0;   // 0 bytes, 1 text, 2 listing by short names, 3 by full names
};

class FileService final : public Service {
  public:
    FileService(ServiceHost& host, TransferFile& file) : host_(host), file_(file) {}
    void Handle(int& event, const Bytes& data) override;
    const FileSession& session() const { return session_; }

  private:
    void Open(int& event, const Bytes& args);
    void Close(int& event);
    void Write(int& event, const Bytes& args);
    void Read(int& event, const Bytes& args);
    void Seek(int& event, const Bytes& args);
    void Fail(int& event, int reason);
    // A file failure, sent as its reason code.
    void Fail(int& event, const Error& error);

    ServiceHost& host_;
    TransferFile& file_;
    FileSession session_;
};

// The decimal number at the start of text (blanks, sign and fraction allowed); 0 when there is
// none.
[[nodiscard]] double LeadingNumber(const std::string& text);

}  // namespace kestrel
