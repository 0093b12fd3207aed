/*
 * Holds process-wide state in file-local variables: a quitting flag and two picture sources, each
 * asked afresh on every kindPicture request.
 */
#include "ui/application_state.h"

namespace quillet {

namespace {

bool quitting = false;
KindPictureSource pictureSources[2] = {nullptr, nullptr};

} // namespace

bool applicationQuitting()
{
    return quitting;
}

void setApplicationQuitting(bool value)
{
    quitting = value;
}

void setKindPictures(KindPictureSource kind1, KindPictureSource kind2)
{
    pictureSources[0] = kind1;
    pictureSources[1] = kind2;
}

QIcon kindPicture(int kind)
{
    // Kind 1 reads slot 0 and kind 2 reads slot 1.
    if (kind < 1 || kind > 2 || !pictureSources[kind - 1])
        return QIcon();
    return pictureSources[kind - 1]();
}

} // namespace quillet
