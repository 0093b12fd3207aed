#pragma once

namespace quillet {

// The temporary entries of writes in progress (files, and folders while
// they are empty) and the locks held on names, which a signal that ends the
// process (SIGTERM, SIGINT, SIGHUP) removes before the process ends as that
// signal would: a write cut short leaves no hidden file behind.
//
// A small fixed set, kept so that a signal arriving on any thread, at any
// moment of an update, sees each entry whole or not at all; a write that
// finds it full is simply not cleaned up.

// Notes the entry `name` in the folder of handle `folder`, which the caller
// keeps open until it forgets it: a handle for forgetTemporaryFile, or -1
// when none is free. Noted before the entry is made, so that a signal
// during the exclusive create takes it along too (a random name nobody else
// holds), and forgotten again when the create fails.
int noteTemporaryFile(int folder, const char *name);
// The file no longer needs removing: it was removed, or got its real name.
void forgetTemporaryFile(int handle);

// A note (noteTemporaryFile) forgotten when it goes, unless handed over.
class NotedTemporary
{
public:
    NotedTemporary(int folder, const char *name) : m_handle(noteTemporaryFile(folder, name)) {}
    ~NotedTemporary() { forgetTemporaryFile(m_handle); }
    NotedTemporary(const NotedTemporary &) = delete;
    NotedTemporary &operator=(const NotedTemporary &) = delete;
    // The entry has its real name, or is gone.
    void forget()
    {
        forgetTemporaryFile(m_handle);
        m_handle = -1;
    }
    // The caller forgets the note itself (forgetTemporaryFile).
    int release()
    {
        const int handle = m_handle;
        m_handle = -1;
        return handle;
    }

private:
    int m_handle;
};

// Makes those signals remove the noted files, where the process leaves them
// at their default (one the user ignores, as under nohup, stays ignored).
void removeTemporaryFilesOnTermination();

} // namespace quillet
