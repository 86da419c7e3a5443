/*
 * Reads and sets the level and the mute switch of the ALSA mixer's Master element. Each public
 * call on the mixer builds a MasterElement, which opens the mixer, finds the element, notes its
 * raw range and closes the mixer again when it goes out of scope. ALSA's negative results become
 * exceptions in check().
 */
#include "core/platform/platform.h"

#include <alsa/asoundlib.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

// The simple mixer element "Master" of the default card.
constexpr const char *mixerDevice = "default";
constexpr const char *masterElement = "Master";

struct MixerCloser {
    void operator()(snd_mixer_t *mixer) const { snd_mixer_close(mixer); }
};
using Mixer = std::unique_ptr<snd_mixer_t, MixerCloser>;

void check(int result, const char *step) {
    if (result < 0)
        throw std::runtime_error(std::string(step) + ": " + snd_strerror(result));
}

// Every call opens the mixer afresh: it runs rarely, on the UDP worker, and a
// card that came or went since the last call is then seen.
class MasterElement {
public:
    MasterElement() {
        snd_mixer_t *raw = nullptr;
        check(snd_mixer_open(&raw, 0), "snd_mixer_open");
        // Owned from here on: when a later step throws, the finished member is still destroyed and
        // closes the mixer.
        mixer.reset(raw);
        check(snd_mixer_attach(raw, mixerDevice), "snd_mixer_attach");
        check(snd_mixer_selem_register(raw, nullptr, nullptr), "snd_mixer_selem_register");
        check(snd_mixer_load(raw), "snd_mixer_load");
        snd_mixer_selem_id_t *id = nullptr;
        snd_mixer_selem_id_alloca(&id);
        snd_mixer_selem_id_set_index(id, 0);
        snd_mixer_selem_id_set_name(id, masterElement);
        element = snd_mixer_find_selem(raw, id);
        if (!element || !snd_mixer_selem_has_playback_volume(element))
            throw std::runtime_error("snd_mixer_find_selem: no Master playback volume");
        check(snd_mixer_selem_get_playback_volume_range(element, &min, &max),
              "snd_mixer_selem_get_playback_volume_range");
    }

    // Belongs to the open mixer, so it must not be used after this object is gone.
    snd_mixer_elem_t *element = nullptr;
    long min = 0;
    long max = 0;

private:
    Mixer mixer;
};

} // namespace

namespace Platform {

double rawToLevel(long value, long min, long max) {
    if (max <= min)
        return 0.0;
    const double level = static_cast<double>(value - min) / static_cast<double>(max - min);
    return level < 0.0 ? 0.0 : (level > 1.0 ? 1.0 : level);
}

long levelToRaw(double level, long min, long max) {
    // The negated comparison also catches NaN, which gives min.
    if (max <= min || !(level > 0.0))
        return min;
    if (level >= 1.0)
        return max;
    // Rounds to the nearest step, halves away from zero: 0.5 in a range of 0 to 87 is 43.5 and
    // becomes 44.
    return min + std::lround(level * static_cast<double>(max - min));
}

double masterVolume() {
    MasterElement master;
    long value = 0;
    // The front left channel stands for the whole element here, while setMasterVolume writes all
    // channels.
    check(snd_mixer_selem_get_playback_volume(master.element, SND_MIXER_SCHN_FRONT_LEFT, &value),
          "snd_mixer_selem_get_playback_volume");
    return rawToLevel(value, master.min, master.max);
}

void setMasterVolume(double level) {
    MasterElement master;
    check(snd_mixer_selem_set_playback_volume_all(master.element, levelToRaw(level, master.min, master.max)),
          "snd_mixer_selem_set_playback_volume_all");
}

void setMasterMute(bool mute) {
    MasterElement master;
    if (!snd_mixer_selem_has_playback_switch(master.element))
        throw std::runtime_error("snd_mixer_selem_has_playback_switch: Master cannot be muted");
    // The switch is on while sound plays.
    check(snd_mixer_selem_set_playback_switch_all(master.element, mute ? 0 : 1),
          "snd_mixer_selem_set_playback_switch_all");
}

} // namespace Platform
