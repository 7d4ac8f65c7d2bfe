// The platform's exceptions. Program code raises and catches none of its
// own: the application object reports those that leave an event handler in
// its error box, and one that escapes start-up in the fatal error box.
#pragma once

#include <stdexcept>
#include <string>

namespace platform {

class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message), message_(message) {}
    // The class name shown by the fatal error box ("EConvertError", ...).
    virtual const char* KindName() const { return "Exception"; }
    // The whole message, also where it holds a NUL byte.
    const std::string& Message() const { return message_; }

private:
    std::string message_;
};

// A text that is no valid number.
class EConvertError : public Exception {
public:
    using Exception::Exception;
    const char* KindName() const override { return "EConvertError"; }
};

// A failed file operation; `code` is the system's error code.
class EInOutError : public Exception {
public:
    EInOutError(const std::string& message, int code) : Exception(message), ErrorCode(code) {}
    const char* KindName() const override { return "EInOutError"; }
    int ErrorCode;
};

// A failure of the media player's device.
class EMCIDeviceError : public Exception {
public:
    using Exception::Exception;
    const char* KindName() const override { return "EMCIDeviceError"; }
};

}  // namespace platform
