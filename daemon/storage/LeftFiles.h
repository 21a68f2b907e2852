#ifndef LEFTFILES_H
#define LEFTFILES_H

#include "FileIdentity.h"

#include <QString>

#include <functional>
#include <vector>

// The events files the daemon left (moved away, emptied, or no database any
// more) while another program still has them open. SQLite in that program,
// closing such a file last, copies its -wal into it and then deletes the
// -wal and -shm by the names it opened them under: the path's, which by then
// lead to the daemon's new file. It does so only once it holds the file's
// exclusive lock, so a read lock held here on the range of SQLite's shared
// lock makes its close leave every name alone.
//
// A descriptor held here is closed only while no connection of the process
// is open on its file (closing any descriptor of a file drops every lock the
// process holds on it), and its lock is taken only then (a connection that
// closes the file drops it). Files no other program holds any more are let
// go of.
class LeftFiles
{
public:
    LeftFiles() = default;
    ~LeftFiles();
    LeftFiles(const LeftFiles &) = delete;
    LeftFiles &operator=(const LeftFiles &) = delete;

    // Holds the file if another program holds a lock on it: through a
    // descriptor of this process open on it, or else opened by the name,
    // which leads to it.
    void HoldIfOthersHave(const FileIdentity &file, const QString &name);
    // Locks each file held that isOpenHere says no connection has open, and
    // lets go of those that no other program holds any more.
    void Settle(const std::function<bool(const FileIdentity &)> &isOpenHere);
    bool IsEmpty() const { return held.empty(); }

private:
    // One descriptor, closed with the entry.
    class Held
    {
    public:
        Held(const FileIdentity &file, int iDescriptor);
        ~Held();
        Held(Held &&other) noexcept;
        Held &operator=(Held &&other) noexcept;

        FileIdentity file;
        int iDescriptor = -1;
    };

    std::vector<Held> held;
};

#endif // LEFTFILES_H
