#pragma once

namespace quillet {

// The temporary entries of writes in progress (files, and folders while
// empty), the hidden names of moves in progress, and the locks held on
// names, which a signal that ends the process (SIGTERM, SIGINT, SIGHUP)
// deals with before it ends the process as it would: a write or a move cut
// short leaves no file of the program's under a hidden name. A small fixed
// table that a signal on any thread sees each entry of whole or not at all;
// a write that finds it full is simply not cleaned up.

// Notes `name` in the folder of handle `folder`, which the caller keeps
// open until it forgets the note: a handle for forgetTemporaryFile, or -1
// when the table is full. The entry is removed by a signal, whatever holds
// it (a lock file, a folder while empty).
int noteTemporaryFile(int folder, const char *name);
// The entry no longer needs removing: it was removed, or got its real name.
void forgetTemporaryFile(int handle);

// What a noted hidden name may hold from one step of a move to the next,
// and so what a signal does with it.
enum class HiddenHolds {
    // The new file, or nothing: removed; where it had shown under a name
    // before it was hidden (putBackAs), it is put back under that name, and
    // removed only where that name is taken.
    Ours,
    // The older file decided on, checked after the swap that took it out:
    // removed.
    DecidedOlder,
    // A call that moves something to or from the hidden name is under way,
    // and may or may not have been made: the handler looks. Ours (by the
    // handle given) as above; the older file decided on (by its handle) is
    // removed; anything else came from `other`: swapped back with it, or
    // given that name back while it is free.
    Unknown,
    // Another program's file, which could not be given its name back: left.
    Another,
};

// One step of a move, as the signal's handler is to take it.
struct HiddenStep
{
    HiddenHolds holds = HiddenHolds::Ours;
    // The other name in the folder that the call involves: where ours is
    // going (a name that holds ours as well, as after a hard link, means the
    // hidden one can go), or where a file found at the hidden name came from.
    const char *other = nullptr;
    bool swap = false; // the call swaps the hidden name with `other`
    // A handle on the older file decided on, or -1; a copy is kept for the
    // step.
    int older = -1;
};

// The note of one hidden name, forgotten when it goes. Before each call
// that changes what the name holds, the caller says what it may hold from
// then on (step), and that the call has returned (done): a signal handled
// on another thread meanwhile waits for the call to return, and the calling
// thread then makes no further call, so that the handler never acts on a
// name a call is changing under it. The handler runs only once the process
// is to end: a thread that finds its note taken by it stops for good.
class NotedTemporary
{
public:
    // Noted before the entry exists (its name random), so that a signal
    // during the create takes it along: HiddenHolds::Ours.
    NotedTemporary(int folder, const char *name);
    ~NotedTemporary() { forget(); }
    NotedTemporary(const NotedTemporary &) = delete;
    NotedTemporary &operator=(const NotedTemporary &) = delete;

    // False when the table was full (then nothing is done on a signal).
    bool noted() const { return m_slot >= 0; }
    const char *name() const;
    // Our file, by a handle the caller has on it: a copy is kept until the
    // note is forgotten, so that the handler tells ours from anything else.
    void setOurs(int fd);
    // Where ours had shown before it went under the hidden name.
    void setPutBackAs(const char *name);
    // What the name may hold from now until the next step; a call follows.
    void step(const HiddenStep &step);
    // The call after the last step has returned.
    void done();
    void forget();

private:
    void publish(bool busy);

    // A file's device and inode number, read when its handle was given.
    struct Number
    {
        bool known = false;
        unsigned long long device = 0;
        unsigned long long inode = 0;
    };

    int m_slot = -1;
    int m_ours = -1;
    int m_older = -1;
    Number m_oursNumber;
    Number m_olderNumber;
    int m_olderGiven = -1; // the caller's handle m_olderNumber was read from
    HiddenHolds m_holds = HiddenHolds::Ours;
    bool m_swap = false;
    char m_other[256] = {};
    char m_putBack[256] = {};
};

// Makes those signals deal with the noted entries, where the process leaves
// them at their default (one ignored, as under nohup, stays ignored).
void removeTemporaryFilesOnTermination();

} // namespace quillet
