#pragma once
// Pack images written byte by byte, the way the Organiser lays them out, independent of the
// program's own writer: so that the reader is checked against the format, not against itself.
#include <cstdint>
#include <string>

#include "common/bytes.h"

namespace kestrel::test {

class Fixture {
  public:
    // The 10-byte header: flags, size in 8 KB blocks, year since 1900, month 0-11, day 0-30,
    // hour, a frame counter of 0 and the checksum (the sum of the words at 0, 2, 4 and 6).
    Fixture& header(uint8_t flags, uint8_t blocks, uint8_t year = 89, uint8_t month = 0,
                    uint8_t day = 0, uint8_t hour = 0) {
        head_ = Bytes(10, '\0');
        head_[0] = char(flags);
        head_[1] = char(blocks);
        head_[2] = char(year);
        head_[3] = char(month);
        head_[4] = char(day);
        head_[5] = char(hour);
        unsigned sum = 0;
        for (int i = 0; i < 8; i += 2) sum += unsigned(headerByte(i) << 8 | headerByte(i + 1));
        head_[8] = char((sum >> 8) & 0xFF);
        head_[9] = char(sum & 0xFF);
        return *this;
    }
    uint8_t headerByte(int i) const { return uint8_t(head_[std::size_t(i)]); }
    void setHeaderByte(int i, unsigned v) { head_[std::size_t(i)] = char(v & 0xFF); }

    Fixture& raw(const Bytes& bytes) {
        body_ += bytes;
        return *this;
    }
    Fixture& dataFile(const std::string& name, uint8_t recordType) {
        return fileHeader(0x81, name, recordType);
    }
    Fixture& deletedDataFile(const std::string& name, uint8_t recordType) {
        return fileHeader(0x01, name, recordType);
    }
    Fixture& record(uint8_t type, const Bytes& data) {
        body_ += char(data.size());
        body_ += char(type);
        body_ += data;
        return *this;
    }
    // A block file: its header (type 0x82..0x8F, or with bit 7 clear when deleted) and its long
    // record.
    Fixture& block(uint8_t type, const std::string& name, const Bytes& data) {
        fileHeader(type, name, 0);
        return longRecord(data);
    }
    Fixture& longRecord(const Bytes& data) {
        body_ += '\x02';
        body_ += '\x80';
        body_ += char((data.size() >> 8) & 0xFF);
        body_ += char(data.size() & 0xFF);
        body_ += data;
        return *this;
    }
    Fixture& terminate() {
        body_ += "\xFF\xFF";
        return *this;
    }
    // "OPK", the length of the header and records (not the final 0xFF 0xFF), then the pack.
    Bytes image() const {
        std::size_t length = head_.size() + body_.size();
        if (body_.size() >= 2 && body_.substr(body_.size() - 2) == "\xFF\xFF") length -= 2;
        Bytes out = "OPK";
        out += char((length >> 16) & 0xFF);
        out += char((length >> 8) & 0xFF);
        out += char(length & 0xFF);
        return out + head_ + body_;
    }

  private:
    Fixture& fileHeader(uint8_t type, const std::string& name, uint8_t last) {
        body_ += '\x09';
        body_ += char(type);
        body_ += (name + std::string(8, ' ')).substr(0, 8);
        body_ += char(last);
        return *this;
    }

    Bytes head_ = Bytes(10, '\0');
    Bytes body_;
};

}  // namespace kestrel::test
