#include "launcher/output_volume.h"

#include "guard/host_catalogue.h"
#include "platform/mixer.h"

using namespace platform;

int VolumePercentage(std::int32_t value) {
    const std::int64_t magnitude = value < 0 ? -static_cast<std::int64_t>(value) : value;
    return static_cast<int>(magnitude > 100 ? 100 : magnitude);
}

// Done in integers so that it is exact on every processor.
int WaveLevel(int percentage) {
    const int q = 255 * percentage / 100;
    const int r = 255 * percentage % 100;
    if (2 * r > 100 || (2 * r == 100 && q % 2 == 1)) return q + 1;
    return q;
}

std::uint32_t MidiChannelValue(int percentage) { return static_cast<std::uint32_t>(percentage) * 255u * 256u / 100u; }

void SetWaveVolume(std::int32_t value, const HostCatalogueSource& source, bool playing) {
    WaveOutCaps caps;
    if (WaveOutGetDevCaps(caps) != MMSYSERR_NOERROR) return;
    if ((caps.dwSupport & WAVECAPS_VOLUME) == 0) return;
    // The game's own sound, where the system reaches it by program: the
    // host processes, by the rule the host watch uses. The mixer keeps its
    // own copy of the catalogue, which it may ask from another thread.
    const std::shared_ptr<const HostCatalogue> hosts =
        source ? source() : std::make_shared<const HostCatalogue>(HostCatalogue::Built());
    WaveOutSetTargets([hosts](const ProcessEntry& process) { return hosts->ContainsProcess(process); }, playing);
    const auto level = static_cast<std::uint32_t>(WaveLevel(VolumePercentage(value)));
    WaveOutSetVolume(level * 0x01010101u);
}

void SetMidiVolume(std::int32_t value) {
    const std::uint32_t channel = MidiChannelValue(VolumePercentage(value));
    MidiOutSetVolume(channel + channel * 65536u);
}
