#pragma once
// A pseudo-terminal pair for tests: the slave's path is what Kestrel opens as its port, the
// master is the Organiser's end of the cable.
#include <string>

#include "common/bytes.h"

namespace kestrel::test {

class PtyPair {
  public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    int master() const { return master_; }
    const std::string& slavePath() const { return slavePath_; }
    // Writes all bytes to the master end.
    void write(const Bytes& data);
    // Reads what the master end has received within timeoutMs (real time).
    Bytes read(int timeoutMs);
    // Closes the master: the slave side sees a hang-up, as when a cable is pulled.
    void closeMaster();

  private:
    int master_ = -1;
    int slaveKeep_ = -1;  // keeps the slave side configured until Kestrel opens it
    std::string slavePath_;
};

}  // namespace kestrel::test
