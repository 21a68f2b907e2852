#ifndef EMULATEDSTATEFILE_H
#define EMULATEDSTATEFILE_H

#include "EmulatedBoxState.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

// The state file of one emulated box, DIR/box<n>.img: a header of our own
// (magic, format, a nonce made at creation, a generation counted up by every
// store, the body's size and checksum) followed by the box state.
//
// A store never writes the file in place: it writes a new file beside it and
// renames that over the old one, under an exclusive flock on the current
// file, so a process killed in the middle leaves the old box whole. A holder
// keeps the file it loaded open, so its inode number stays taken, and one
// stat of the path tells whether anybody changed the box since: only then is
// the file read again (and its body checked). A daemon and the oxboxsim tool
// can so work on the same box.
//
// The command log lives beside it in DIR/box<n>.img.log, bounded to the last
// LOG_KEEP_LINES lines. Lines of commands that changed nothing are written in
// batches (LOG_BATCH_LINES, or once the oldest waited LOG_BATCH_MS, checked at
// the next transaction); a change writes them at once.
class EmulatedStateFile
{
public:
    enum Kind {
        KIND_MISSING, // no such file, not a regular file, or it cannot be opened: no device
        KIND_NO_CHIP, // a file without our header: a plain disk
        KIND_CHIP // an emulated box
    };

    // The edit of one transaction: returns true when it changed the state;
    // lines appended to log go to the command log. When another process
    // changed the box while it ran, the edit runs again on the new state, so
    // it must start afresh each time.
    using Transaction = std::function<bool(EmulatedBoxState &state, QStringList &log)>;

    static constexpr int LOG_KEEP_LINES = 1000;
    static constexpr int LOG_BATCH_LINES = 64;
    static constexpr int LOG_BATCH_MS = 1000;

    explicit EmulatedStateFile(const QString &path);
    ~EmulatedStateFile();
    EmulatedStateFile(const EmulatedStateFile &) = delete;
    EmulatedStateFile &operator=(const EmulatedStateFile &) = delete;

    QString GetPath() const { return strPath; }
    // Opens the existing file; never creates it. A box file stays open after
    // Close, so opening it again costs nothing: the next transfer checks it.
    Kind Open();
    void Close();
    bool IsOpen() const { return bOpen; }
    Kind GetKind() const { return eKind; }

    enum Check {
        CHECK_FILE, // one stat first: a change made elsewhere is taken up
        // The state held, as the transaction just before left it; the file
        // is checked only when the edit changes the state. For the reply
        // read of a command, which the command's own transaction checked.
        CHECK_HELD_STATE
    };

    // Runs the edit on the current state. False when the file is gone, is
    // another box now, no longer carries our header, its body is corrupt or
    // it cannot be stored; the change has not been stored then.
    bool Transact(const Transaction &edit, Check check = CHECK_FILE);

    // A header-less file is a plain disk of the file's size.
    int ReadPlain(qint64 offset, void *buffer, int length);
    int WritePlain(qint64 offset, const void *buffer, int length);

    // Writes a new state file; only ever a regular file. An existing file is
    // kept unless bOverwrite; an overwritten box is replaced whole.
    static bool Create(const QString &path, const EmulatedBoxState &state, bool bOverwrite,
        QString *pError = nullptr);
    // Open, one transaction, close.
    static bool Update(const QString &path, const Transaction &edit, QString *pError = nullptr);
    static bool Load(const QString &path, EmulatedBoxState &state, QString *pError = nullptr);

    static QString GetLogPath(const QString &path);
    // The last maxLines lines of the command log (all kept lines for -1),
    // with the lines this process still holds back written first.
    static QStringList ReadLog(const QString &path, int maxLines = -1);

    // System calls the emulator's files made in this process so far: the
    // benchmarks set them against the chip commands.
    static quint64 GetSystemCallCount();

private:
    // What one stat tells of a file: which one it is and when it changed.
    struct Version
    {
        quint64 uiDevice = 0;
        quint64 uiInode = 0;
        qint64 iSize = -1;
        qint64 iModified = 0; // nanoseconds
        qint64 iChanged = 0;
        bool operator==(const Version &other) const;
        bool operator!=(const Version &other) const { return !(*this == other); }
    };
    enum class Commit { Done, Stale, Failed };

    void CloseFile();
    bool StatPath(Version &version) const;
    bool Refresh();
    bool Reload();
    bool LoadOpenFile();
    Commit Store(const EmulatedBoxState &newState);
    void RememberState() const;
    void QueueLog(const QStringList &lines, bool bFlushNow) const;

    QString strPath;
    QByteArray baNativePath;
    int iFd = -1;
    bool bOpen = false;
    Kind eKind = KIND_MISSING;
    Version version; // of the open file
    bool bLoaded = false; // state holds the open file's box
    quint64 uiNonce = 0;
    quint64 uiGeneration = 0;
    bool bAcceptNewBox = false; // opened, and no transfer since
    EmulatedBoxState state;
};

#endif // EMULATEDSTATEFILE_H
