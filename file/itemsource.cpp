/*
 * Chooses where an item's bytes are read from; input points to a reader owned here or borrows the
 * item's own.
 */
#include "file/itemsource.h"

#include "core/bytearrayioutils.h"
#include "core/ioutils.h"
#include "core/lfile.h"

ItemSource::ItemSource(const LFile &item) {
    switch (item.getType()) {
    case LFile::BYTE_ARRAY:
        owned = std::make_unique<ByteArrayIOUtils>(item.getByteArray());
        input = owned.get();
        break;
    case LFile::IO_INTER:
        input = item.getIoInter();
        break;
    case LFile::PATH:
    default: {
        auto file = std::make_unique<IOUtils>(item.getPath(), QIODevice::ReadOnly);
        // A file that did not open is dropped, so input is not pointed at it.
        if (file->isOpen()) {
            owned = std::move(file);
            input = owned.get();
        }
        break;
    }
    }
}
