#ifndef EMULATEDSTATEFILE_H
#define EMULATEDSTATEFILE_H

#include "EmulatedBoxState.h"

#include <QString>
#include <QStringList>

#include <functional>

// The state file of one emulated box, DIR/box<n>.img: a header of our own
// (magic, format, a nonce made at creation and a generation counted up by
// every store) followed by the box state. Every transaction takes an
// exclusive flock on the file, re-reads the state when another process
// changed it and stores it again when it changed, so a daemon and the
// oxboxsim tool can work on the same box. The command log lives beside it
// in DIR/box<n>.img.log, bounded to the last LOG_KEEP_LINES lines.
class EmulatedStateFile
{
public:
    enum Kind {
        KIND_MISSING, // no such file, or it cannot be opened: no device
        KIND_NO_CHIP, // a file without our header: a plain disk
        KIND_CHIP // an emulated box
    };

    // The edit of one transaction: returns true when it changed the state;
    // lines appended to log go to the command log.
    using Transaction = std::function<bool(EmulatedBoxState &state, QStringList &log)>;

    static constexpr int LOG_KEEP_LINES = 1000;

    explicit EmulatedStateFile(const QString &path);
    ~EmulatedStateFile();
    EmulatedStateFile(const EmulatedStateFile &) = delete;
    EmulatedStateFile &operator=(const EmulatedStateFile &) = delete;

    QString GetPath() const { return strPath; }
    // Opens the existing file for reading and writing; never creates it.
    Kind Open();
    void Close();
    bool IsOpen() const { return iFd >= 0; }
    Kind GetKind() const { return eKind; }

    // Runs the edit on the current state under the lock. False when the file
    // is gone, replaced, no longer carries our header or cannot be read or
    // stored; the edit has not run (or its change was not stored) then.
    bool Transact(const Transaction &edit);

    // A header-less file is a plain disk of the file's size.
    int ReadPlain(qint64 offset, void *buffer, int length);
    int WritePlain(qint64 offset, const void *buffer, int length);

    // Writes a new state file. An existing file is kept unless bOverwrite;
    // an overwritten file keeps its inode, so open users see the new box.
    static bool Create(const QString &path, const EmulatedBoxState &state, bool bOverwrite,
        QString *pError = nullptr);
    // Open, one transaction, close.
    static bool Update(const QString &path, const Transaction &edit, QString *pError = nullptr);
    static bool Load(const QString &path, EmulatedBoxState &state, QString *pError = nullptr);

    static QString GetLogPath(const QString &path);
    // The last maxLines lines of the command log (all kept lines for -1).
    static QStringList ReadLog(const QString &path, int maxLines = -1);

private:
    bool IsStillOurFile() const;
    bool ReadHeader(quint64 &nonce, quint64 &generation) const;
    bool LoadState();
    bool StoreState();
    void AppendLog(const QStringList &lines) const;

    QString strPath;
    int iFd = -1;
    Kind eKind = KIND_MISSING;
    bool bLoaded = false;
    quint64 uiNonce = 0;
    quint64 uiGeneration = 0;
    qint64 iFileSize = -1;
    EmulatedBoxState state;
};

#endif // EMULATEDSTATEFILE_H
