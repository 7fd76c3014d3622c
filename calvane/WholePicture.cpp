/*
 * Reduces the picture verdict of a FileDuration read, asked to walk for the first picture, to
 * Whole, None or Unknown.
 */
#include "WholePicture.h"

#include "FileDuration.h"

namespace calvane {

WholePicture::Answer WholePicture::of(const char *fileName)
{
    switch (FileDuration::read(fileName, FileDuration::Walk::FirstPicture, false).picture) {
    case MovieFacts::Picture::Whole:
        return Whole;
    case MovieFacts::Picture::None:
        return None;
    case MovieFacts::Picture::Unknown:
        break;
    }
    return Unknown;
}

} // namespace calvane
