// Keeps the ALSA library from writing its own error lines to the standard
// error stream while an instance lives (a machine without a sound card makes
// it print several for every device it tries); the caller reports what
// failed in its own words. The handler in place before is put back.
#pragma once

#include <alsa/asoundlib.h>

namespace platform::linux_backend {

class QuietAlsaErrors {
public:
    QuietAlsaErrors() : previous_(snd_lib_error) { snd_lib_error_set_handler(Silent); }
    ~QuietAlsaErrors() { snd_lib_error_set_handler(previous_); }
    QuietAlsaErrors(const QuietAlsaErrors&) = delete;
    QuietAlsaErrors& operator=(const QuietAlsaErrors&) = delete;

private:
    static void Silent(const char*, int, const char*, int, const char*, ...) {}
    snd_lib_error_handler_t previous_;
};

}  // namespace platform::linux_backend
