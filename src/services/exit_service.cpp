#include "services/exit_service.h"

namespace kestrel {

void ExitService::Handle(int& event, const Bytes&) {
    if (event == kEventAbort) {
        if (kind_ == Kind::Exit) {
            host_.requestExit();
        } else {
            host_.requestShutdown();
        }
        return;
    }
    host_.SendFrame(kFrameData, {});
}

}  // namespace kestrel
