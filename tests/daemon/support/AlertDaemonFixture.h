#ifndef ALERTDAEMONFIXTURE_H
#define ALERTDAEMONFIXTURE_H

// The real OxDaemon on an emulated mirror box ("BOX00001") of its own,
// mailing every event every time to a loopback stand-in and starting a
// notification program that leaves each run's words in a file beside the box.

#include "DaemonProcess.h"
#include "FakeSmtpServer.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace DaemonTest {

// A refresh every half second, none skipped.
extern const QStringList HALF_SECOND;
// Each run writes its arguments on one line into a file of its own; $WORK
// stands for the daemon's folder.
extern const char NOTIFY_SCRIPT[];
// What a pull of slot 1 mails, runs and records.
extern const QString PULL_MAIL;
extern const QString PULL_RUN;
extern const QString SENT_PREFIX;
extern const QString PULL_SENT;

class AlertDaemonFixture : public ::testing::Test
{
protected:
    // Makes the box and points the daemon at it.
    void MakeBox();
    // The script written beside the box, off whatever disk the daemon's
    // folder is on; its path.
    QString WriteScript(const char *pScript);
    // Every event mailed every time to the port, and the program run with
    // the event, the box's serial number and the slot.
    void StoreSettings(quint16 mailPort, const QString &program);
    // Changes the box with the oxboxsim tool, as an administrator would.
    void ChangeDrive(const char *pCommand, int iSlot, const QStringList &options = QStringList());

    QString EventsPath() const;
    // The events rows' texts, in their order.
    QStringList EventMessages() const;
    // Each program run's words.
    QStringList ProgramRuns() const;
    // Every mail the stand-in took, as one text.
    QString Mails() const;

    QTemporaryDir boxFolder;
    QString strBox;
    DaemonProcess daemon;
    FakeSmtpServer smtp;
};

} // namespace DaemonTest

#endif // ALERTDAEMONFIXTURE_H
