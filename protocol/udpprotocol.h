#pragma once

#include <QString>

#include <functional>

class Device;
class Quillmar;

// The UDP side of the peer service: the receive loop (commands 1001-1007)
// and the text send path.
class UdpProtocol {
public:
    // The master volume as the mute commands see it; tests put a fake here,
    // the program uses the platform mixer.
    struct VolumeControl {
        std::function<int()> volume;
        std::function<int(int)> setVolume;
    };

    explicit UdpProtocol(Quillmar *hub);

    // Sends one text to target, or to every online peer when target is null.
    void broadcastMessage(const Device *target, const QString &text, bool copy, bool toBrowsers);
    // The receive loop; returns when the hub closes.
    void handleUdp();
    // Acts on one received datagram (magic included); used by the loop.
    void handleDatagram(signed char *data, int size);

    void setVolumeControl(VolumeControl control);

    Quillmar *hub;

private:
    void mute();
    void unmute();

    VolumeControl volumeControl;
};
