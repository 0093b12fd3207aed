#pragma once

namespace quillet {

// The temporary files of writes in progress, which a signal that ends the
// process (SIGTERM, SIGINT, SIGHUP) removes before the process ends as that
// signal would: a write cut short leaves no hidden file behind.
//
// A small fixed set, kept so that a signal arriving on any thread, at any
// moment of an update, sees each entry whole or not at all; a write that
// finds it full is simply not cleaned up.

// Notes the file `name` in the folder of handle `folder`, which the caller
// keeps open until it forgets it: a handle for forgetTemporaryFile, or -1
// when none is free.
int noteTemporaryFile(int folder, const char *name);
// The file no longer needs removing: it was removed, or got its real name.
void forgetTemporaryFile(int handle);

// Makes those signals remove the noted files, where the process leaves them
// at their default (one the user ignores, as under nohup, stays ignored).
void removeTemporaryFilesOnTermination();

} // namespace quillet
