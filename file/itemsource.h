#pragma once

#include <memory>

#include "core/iointer.h"

class LFile;

// The bytes of one outgoing item, whatever holds them: a file opened here, the
// item's byte array, or a stream that the item's creator owns.
class ItemSource {
public:
    explicit ItemSource(const LFile &item);
    ItemSource(const ItemSource &) = delete;
    ItemSource &operator=(const ItemSource &) = delete;

    // Null when the item's file could not be opened.
    IOInter *get() const { return input; }

private:
    std::unique_ptr<IOInter> owned;
    IOInter *input = nullptr;
};
