// Events that the window procedures make, waiting for WaitEvent to hand them out.
#pragma once

#include <deque>

#include "platform/backend.h"

namespace platform::windows_backend {

class EventQueue {
public:
    void Push(const Event& event) { events_.push_back(event); }
    bool Take(Event& event) {
        if (events_.empty()) return false;
        event = events_.front();
        events_.pop_front();
        return true;
    }

private:
    std::deque<Event> events_;
};

}  // namespace platform::windows_backend
