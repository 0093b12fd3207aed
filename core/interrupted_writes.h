#pragma once

namespace quillet {

// The temporary entries of writes in progress (files, and folders while
// empty) and the locks held on names, removed by a signal that ends the
// process (SIGTERM, SIGINT, SIGHUP) before it ends the process as it would:
// a write cut short leaves no hidden file behind. A small fixed table that
// a signal on any thread sees each entry of whole or not at all; a write
// that finds it full is simply not cleaned up.

// Notes `name` in the folder of handle `folder`, which the caller keeps
// open until it forgets the note: a handle for forgetTemporaryFile, or -1
// when the table is full. A random name is noted before its exclusive
// create, so that a signal meanwhile takes it along, and forgotten when the
// create fails.
int noteTemporaryFile(int folder, const char *name);
// The entry no longer needs removing: it was removed, or got its real name.
void forgetTemporaryFile(int handle);

// A note forgotten when it goes, unless handed over.
class NotedTemporary
{
public:
    NotedTemporary(int folder, const char *name) : m_handle(noteTemporaryFile(folder, name)) {}
    ~NotedTemporary() { forget(); }
    NotedTemporary(const NotedTemporary &) = delete;
    NotedTemporary &operator=(const NotedTemporary &) = delete;

    void forget() { forgetTemporaryFile(release()); }
    // For the caller to forget itself.
    int release()
    {
        const int handle = m_handle;
        m_handle = -1;
        return handle;
    }

private:
    int m_handle;
};

// Makes those signals remove the noted entries, where the process leaves
// them at their default (one ignored, as under nohup, stays ignored).
void removeTemporaryFilesOnTermination();

} // namespace quillet
