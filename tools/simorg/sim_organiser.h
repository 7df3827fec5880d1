#pragma once
// The Organiser's end of the link, for tests and the demo: speaks the link protocol over a file
// descriptor (normally a pseudo-terminal master). Every call blocks, with real-time time-outs, so
// the simulator runs in its own thread or process while Kestrel runs on its event loop.
//
// Sequence numbers follow the Organiser: after its own CONNECT (answered with ACK) its first DATA
// carries 1; after it answered the server's CONNECT with ACK s, its next DATA carries s+1 mod 8.
// Server DATA is acknowledged with the sequence number received; a repeated server DATA (a resend)
// is acknowledged again but delivered only once.
#include <cstdint>
#include <string>
#include <vector>

#include "common/bytes.h"

namespace kestrel::sim {

struct Reply {
    enum Kind { Data, Discon, Timeout, LinkLost } kind = Timeout;
    Bytes payload;
};

// One frame the simulator saw or sent.
struct FrameLog {
    bool fromServer = true;
    int type = -1;  // 0x00 ACK, 0x08 DISCON, 0x10 CONNECT, 0x18 DATA; -1 a damaged frame
    int seq = 0;
    Bytes payload;
};

class SimOrganiser {
  public:
    // fd stays owned by the caller and must outlive the simulator.
    explicit SimOrganiser(int fd);

    // The Organiser asks for the link: sends CONNECT seq 0 (repeated every 500 ms) and waits for
    // the server's ACK 0. Input still buffered from before is dropped first; the server's own
    // CONNECTs meanwhile are ignored, and so are late ACKs with another sequence number.
    bool link(int timeoutMs = 3000);
    // Waits for a fresh CONNECT of the server (older ones still buffered are dropped) and answers
    // it with ACK carrying its sequence number.
    bool acceptLink(int timeoutMs = 3000);
    // Sends DATA with the next sequence number and waits for its ACK, resending up to 4 times
    // at 500 ms intervals like the real Organiser. False when no ACK came (or the link was lost).
    // A new server DATA that came meanwhile (kept for receive()) shows the frame was accepted:
    // the sequence number moves on even without the ACK.
    bool send(const Bytes& payload, int timeoutMs = 3000);
    // The next new DATA of the server (acknowledged at once) or its DISCON; LinkLost when the
    // server sends CONNECT while the simulator considers the link up.
    Reply receive(int timeoutMs = 3000);
    // send() then receive().
    Reply request(const Bytes& payload, int timeoutMs = 3000);
    // Opens a conversation with a service (one that holds a conversation, as the user's own
    // services do): sends its name and takes the server's empty DATA that says it is ready. False
    // on any other answer, which stays readable in lastReply().
    bool open(const Bytes& service, int timeoutMs = 3000);
    const Reply& lastReply() const { return lastReply_; }
    // Sends DISCON (empty reason: the single byte 0x00) and considers the link down.
    void disconnect(Bytes reason = {});
    // Writes bytes as they are, for damaged-frame tests.
    void sendRaw(const Bytes& bytes);

    // Options.
    // Do not acknowledge the next n DATA frames of the server (they are still logged).
    void staySilent(int frames) { silentFrames_ = frames; }
    // Resend interval and number of resends of send() (defaults 500 ms and 4).
    void setResendPolicy(int intervalMs, int resends) {
        resendMs_ = intervalMs;
        resends_ = resends;
    }

    bool linked() const { return linked_; }
    // The sequence number of the next DATA the simulator sends.
    int sendSeq() const { return sendSeq_; }
    const std::vector<FrameLog>& log() const { return log_; }
    // Frames of the server of the given type seen so far.
    int countFromServer(int type) const;
    // Builds a complete frame as a peer would send it (for sendRaw).
    static Bytes buildFrame(int type, int seq, const Bytes& payload);

  private:
    struct Frame {
        bool valid = false;
        int type = -1;
        int seq = 0;
        Bytes payload;
    };
    // Next frame from the server within the deadline (milliseconds on a monotonic clock); false
    // on time-out or when the descriptor failed (then lost_ is set).
    bool nextFrame(Frame& out, int64_t deadlineMs);
    void writeFrame(int type, int seq, const Bytes& payload);
    void ack(int seq);
    // Handles a server frame that arrived while waiting for something else: acknowledges DATA,
    // and queues in pending_ what receive() must report (new DATA, DISCON, link lost).
    void absorb(const Frame& f);
    void drainInput();

    int fd_;
    Bytes rx_;
    bool linked_ = false;
    bool lost_ = false;
    int sendSeq_ = 1;
    int lastServerSeq_ = -1;  // seq of the last server DATA delivered
    int silentFrames_ = 0;
    int resendMs_ = 500;
    int resends_ = 4;
    std::vector<Reply> pending_;
    std::vector<FrameLog> log_;
    Reply lastReply_;
};

}  // namespace kestrel::sim
