// The platform's exceptions. Program code raises and catches none of its
// own: the application object reports those that leave an event handler in
// its error box, and one that escapes start-up in the fatal error box, which
// names the address of the code that raised it.
//
// The base constructor is never inlined and every derived constructor always
// is, so that the return address of the base constructor lies in the function
// that wrote the throw expression.
#pragma once

#include <stdexcept>
#include <string>

namespace platform {

class Exception : public std::runtime_error {
public:
    [[gnu::noinline]] explicit Exception(const std::string& message)
        : std::runtime_error(message), message_(message), raisedAt_(__builtin_return_address(0)) {}
    // The class name shown by the fatal error box ("EConvertError", ...).
    virtual const char* KindName() const { return "Exception"; }
    // The whole message, also where it holds a NUL byte.
    const std::string& Message() const { return message_; }
    // The code that raised it: the return address into the function that
    // made the exception.
    const void* RaisedAt() const { return raisedAt_; }

private:
    std::string message_;
    const void* raisedAt_;
};

// A text that is no valid number.
class EConvertError : public Exception {
public:
    [[gnu::always_inline]] explicit EConvertError(const std::string& message) : Exception(message) {}
    const char* KindName() const override { return "EConvertError"; }
};

// A failed file operation; `code` is the system's error code.
class EInOutError : public Exception {
public:
    [[gnu::always_inline]] EInOutError(const std::string& message, int code) : Exception(message), ErrorCode(code) {}
    const char* KindName() const override { return "EInOutError"; }
    int ErrorCode;
};

// A failure of the media player's device.
class EMCIDeviceError : public Exception {
public:
    [[gnu::always_inline]] explicit EMCIDeviceError(const std::string& message) : Exception(message) {}
    const char* KindName() const override { return "EMCIDeviceError"; }
};

}  // namespace platform
