// An ALSA control plugin that stands in for a sound card in tests: one
// "<name> Playback Volume" (two channels, 0..max) and one "<name> Playback
// Switch", kept in a small state file so that every open of the mixer sees the
// values of the last one. Loaded by ALSA through a configuration that the test
// writes and names in ALSA_CONFIG_PATH:
//
//   ctl_type.quillmarfake { lib "/path/to/this.so" }
//   ctl.default { type quillmarfake state "/tmp/x/state" max 87 name "Master" }
//
// The state file holds "left right switch".

#include <alsa/asoundlib.h>
#include <alsa/control_external.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// Presents two mixer controls to ALSA whose values live in a text file. The open function at the
// end reads the configuration into a FakeMixer and registers it with the callback table; from then
// on ALSA calls the callbacks, which reach their mixer through private_data. Reads and writes go
// to the file each time and nothing is cached, so separate opens share values through it alone.
// The keys double as list positions, so they must run from 0 without gaps.
enum Key : snd_ctl_ext_key_t { volumeKey = 0, switchKey = 1 };

// One per open mixer, allocated by the open function and deleted in fakeClose(). ALSA keeps using
// the embedded ext, so the object must live as long as the handle.
struct FakeMixer {
    snd_ctl_ext_t ext{};
    std::string statePath;
    std::string name = "Master";
    long max = 100;
    // Nothing is written to this pipe; it only gives ALSA a descriptor to poll. The value -1 marks
    // an end that is not open, which fakeClose() skips.
    int pipeFds[2] = {-1, -1};

    std::string volumeName() const { return name + " Playback Volume"; }
    std::string switchName() const { return name + " Playback Switch"; }

    struct State {
        long left = 0;
        long right = 0;
        long on = 1;
    };

    // A missing file gives the defaults: volume 0 on both channels, switch on. A file with "40 50"
    // fills two fields before the scan stops, so the whole state is reset and no half-read values
    // get out.
    State load() const {
        State state;
        if (FILE *f = std::fopen(statePath.c_str(), "r")) {
            if (std::fscanf(f, "%ld %ld %ld", &state.left, &state.right, &state.on) != 3)
                state = State();
            std::fclose(f);
        }
        return state;
    }
    bool save(const State &state) const {
        FILE *f = std::fopen(statePath.c_str(), "w");
        if (!f)
            return false;
        std::fprintf(f, "%ld %ld %ld\n", state.left, state.right, state.on);
        // Output is buffered, so a full disk may show only when the file is closed; that result
        // decides success.
        return std::fclose(f) == 0;
    }
};

FakeMixer *self(snd_ctl_ext_t *ext) {
    return static_cast<FakeMixer *>(ext->private_data);
}

// Also called by the open function when registration fails. The ext passed in lies inside the
// mixer, so it is invalid afterwards.
void fakeClose(snd_ctl_ext_t *ext) {
    FakeMixer *mixer = self(ext);
    for (int fd : mixer->pipeFds)
        if (fd >= 0)
            close(fd);
    delete mixer;
}

// Must match the number of keys, as ALSA lists offsets 0 up to this count less one.
int fakeCount(snd_ctl_ext_t *) {
    return 2;
}

int fakeList(snd_ctl_ext_t *ext, unsigned int offset, snd_ctl_elem_id_t *id) {
    snd_ctl_elem_id_set_interface(id, SND_CTL_ELEM_IFACE_MIXER);
    const std::string n = offset == volumeKey ? self(ext)->volumeName() : self(ext)->switchName();
    snd_ctl_elem_id_set_name(id, n.c_str());
    return 0;
}

// The key returned here is what ALSA hands to the attribute, read and write callbacks, so those do
// not compare names again.
snd_ctl_ext_key_t fakeFind(snd_ctl_ext_t *ext, const snd_ctl_elem_id_t *id) {
    const char *n = snd_ctl_elem_id_get_name(id);
    if (self(ext)->volumeName() == n)
        return volumeKey;
    if (self(ext)->switchName() == n)
        return switchKey;
    return SND_CTL_EXT_KEY_NOT_FOUND;
}

int fakeAttribute(snd_ctl_ext_t *, snd_ctl_ext_key_t key, int *type, unsigned int *acc, unsigned int *count) {
    *type = key == volumeKey ? SND_CTL_ELEM_TYPE_INTEGER : SND_CTL_ELEM_TYPE_BOOLEAN;
    *acc = SND_CTL_EXT_ACCESS_READWRITE;
    *count = 2;
    return 0;
}

// Only the volume has a range; the switch is reported as a boolean. With max 87 in the
// configuration, the volume runs from 0 to 87.
int fakeIntegerInfo(snd_ctl_ext_t *ext, snd_ctl_ext_key_t, long *imin, long *imax, long *istep) {
    *imin = 0;
    *imax = self(ext)->max;
    *istep = 0;
    return 0;
}

int fakeRead(snd_ctl_ext_t *ext, snd_ctl_ext_key_t key, long *value) {
    const FakeMixer::State state = self(ext)->load();
    if (key == volumeKey) {
        value[0] = state.left;
        value[1] = state.right;
    } else {
        // The file keeps a single switch value, so both channels report the same one.
        value[0] = value[1] = state.on;
    }
    return 0;
}

int fakeWrite(snd_ctl_ext_t *ext, snd_ctl_ext_key_t key, long *value) {
    FakeMixer::State state = self(ext)->load();
    // Kept for the comparison at the end. ALSA expects 1 from a write that changed something and 0
    // from one that did not: with "40 40 1" stored, writing 40 and 50 returns 1, and writing the
    // same pair again returns 0.
    const FakeMixer::State before = state;
    if (key == volumeKey) {
        state.left = value[0];
        state.right = value[1];
    } else {
        state.on = value[0] ? 1 : 0;
    }
    if (!self(ext)->save(state))
        return -EIO;
    return std::memcmp(&before, &state, sizeof state) != 0 ? 1 : 0;
}

void fakeSubscribe(snd_ctl_ext_t *, int) {}

int fakeReadEvent(snd_ctl_ext_t *, snd_ctl_elem_id_t *, unsigned int *) {
    // Tells ALSA that no event is waiting. Changes made through another open are seen by reading
    // the value again.
    return -EAGAIN;
}

// Filled in once at load time and shared by all mixers, since the callbacks keep no state of their
// own. Members not set here stay null.
const snd_ctl_ext_callback_t callbacks = [] {
    snd_ctl_ext_callback_t c{};
    c.close = fakeClose;
    c.elem_count = fakeCount;
    c.elem_list = fakeList;
    c.find_elem = fakeFind;
    c.get_attribute = fakeAttribute;
    c.get_integer_info = fakeIntegerInfo;
    c.read_integer = fakeRead;
    c.write_integer = fakeWrite;
    c.subscribe_events = fakeSubscribe;
    c.read_event = fakeReadEvent;
    return c;
}();

} // namespace

extern "C" {

SND_CTL_PLUGIN_DEFINE_FUNC(quillmarfake) {
    (void)root;
    auto *mixer = new FakeMixer;
    snd_config_iterator_t i;
    snd_config_iterator_t next;
    // Entries with other names, such as the type, are passed over. The strings belong to the
    // configuration tree, so they are copied into the mixer.
    snd_config_for_each(i, next, conf) {
        snd_config_t *node = snd_config_iterator_entry(i);
        const char *id = nullptr;
        if (snd_config_get_id(node, &id) < 0)
            continue;
        const char *text = nullptr;
        if (std::strcmp(id, "state") == 0 && snd_config_get_string(node, &text) >= 0)
            mixer->statePath = text;
        else if (std::strcmp(id, "name") == 0 && snd_config_get_string(node, &text) >= 0)
            mixer->name = text;
        else if (std::strcmp(id, "max") == 0)
            snd_config_get_integer(node, &mixer->max);
    }
    // The state path is required. It is tested first, so no pipe exists when it is empty, and a
    // failed pipe() opens nothing; a plain delete is enough in both cases.
    if (mixer->statePath.empty() || pipe(mixer->pipeFds) != 0) {
        delete mixer;
        return -EINVAL;
    }
    snd_ctl_ext_t &ext = mixer->ext;
    ext.version = SND_CTL_EXT_VERSION;
    ext.card_idx = 0;
    // Copying one byte less than the size keeps the final zero, because ext starts out zeroed.
    std::strncpy(ext.id, "QuillmarFake", sizeof ext.id - 1);
    std::strncpy(ext.driver, "quillmarfake", sizeof ext.driver - 1);
    std::strncpy(ext.name, "Quillmar fake mixer", sizeof ext.name - 1);
    std::strncpy(ext.longname, "Quillmar fake mixer for tests", sizeof ext.longname - 1);
    std::strncpy(ext.mixername, "Quillmar fake mixer", sizeof ext.mixername - 1);
    ext.poll_fd = mixer->pipeFds[0];
    ext.callback = &callbacks;
    ext.private_data = mixer;
    // The callbacks and private_data must be set before this call, which creates the handle; name
    // and mode are parameters supplied by the macro.
    const int err = snd_ctl_ext_create(&ext, name, mode);
    if (err < 0) {
        fakeClose(&ext);
        return err;
    }
    *handlep = ext.handle;
    return 0;
}

// Exports the version symbol that ALSA looks up next to the open function when it loads the
// plugin.
SND_CTL_PLUGIN_SYMBOL(quillmarfake)
}
