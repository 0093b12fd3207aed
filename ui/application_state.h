#pragma once

#include <QIcon>

namespace quillet {

// Whether the application is ending. The shell sets it for the time its quit
// runs: windows that otherwise refuse to close let themselves close then.
bool applicationQuitting();
void setApplicationQuitting(bool quitting);

// The stamp-kind pictures the windows draw (the main window's kind selector
// and the about box), kind 1 or 2. The shell hands in where they come from at
// start-up; each request asks that source again, which holds or retries the
// picture. Without a source, or for another kind, a null icon.
using KindPictureSource = QIcon (*)();
void setKindPictures(KindPictureSource kind1, KindPictureSource kind2);
QIcon kindPicture(int kind);

} // namespace quillet
