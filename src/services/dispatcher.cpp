#include "services/dispatcher.h"

#include "common/reason_codes.h"

namespace kestrel {

namespace {
std::string UpperCase(const Bytes& s) {
    std::string out = s;
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}
}  // namespace

void Dispatcher::addService(std::string name, Service& handler) {
    routes_.emplace_back(std::move(name), &handler);
}

void Dispatcher::DispatchRequest(int& event, const Bytes& data) {
    if (session_.CurrentService.empty()) {
        if (event != kEventData) return;
        session_.CurrentService = UpperCase(data);  // the whole payload, no trimming
        event = kEventStart;
    }
    host_.DebugTrace("PLP", "PLP-->" + session_.CurrentService);
    Service* handler = nullptr;
    for (auto& [name, service] : routes_) {
        if (name == session_.CurrentService) {
            handler = service;
            break;
        }
    }
    if (handler) {
        handler->Handle(event, data);
    } else {
        host_.SendFrame(kFrameDiscon, Bytes(1, static_cast<char>(kReasonBadRequest)));
        event = kEventAbort;
    }
    if (event == kEventAbort) {
        session_.CurrentService.clear();
        host_.requestEnded();
    }
}

}  // namespace kestrel
