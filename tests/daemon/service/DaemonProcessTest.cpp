// The real OxDaemon program, run in the foreground on emulated boxes.

#include "DaemonTestSupport.h"

#include "ConfigDatabase.h"
#include "DatabaseTestSupport.h"
#include "EmulatedStateFile.h"
#include "EventsDatabase.h"
#include "FakeSmtpServer.h"
#include "OxCharCodes.h"
#include "OxConfigCmd.h"
#include "OxEmailNotifyCmd.h"
#include "OxExitDaemonCmd.h"
#include "OxNotifyEvent.h"
#include "OxNotifyPolicyCmd.h"
#include "OxSystem.h"
#include "OxTestEmailCmd.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <functional>

#include <sys/stat.h>

using namespace DaemonTest;

namespace {

const QString DAEMON = QStringLiteral(OX_BINARY_DIR "/daemon/OxDaemon");
const QString SETTINGS = QStringLiteral("Drell 8810 Config/UserConfig.xml");

// A settings file as a person lays it out: the title on a line of its own.
QByteArray TitleSettings(const QByteArray &title)
{
    return "<drell8810>\n  <statusscreentitlebar>\n    " + title
        + "\n  </statusscreentitlebar>\n</drell8810>\n";
}

bool WriteFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

// Enough of a stream to show in a failure, however much it holds.
std::string Shown(const QString &text)
{
    return text.left(2000).toStdString();
}

std::string Shown(const QByteArray &bytes)
{
    return Shown(QString::fromLocal8Bit(bytes.left(2000)));
}

class DaemonProcessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        const QString boxes = dir.filePath(QStringLiteral("boxes"));
        ASSERT_TRUE(QDir().mkpath(boxes));
        EmulatedBoxState state;
        QString error;
        ASSERT_TRUE(state.GetChip().Build(MirrorSpec(QStringLiteral("BOX00001")), &error))
            << error.toStdString();
        ASSERT_TRUE(
            EmulatedStateFile::Create(boxes + QStringLiteral("/box0.img"), state, false, &error))
            << error.toStdString();

        environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("OXDAEMON_DEVICES"), QStringLiteral("emu:") + boxes);
        environment.insert(QStringLiteral("OXDAEMON_PORT"), QStringLiteral("0"));
        daemon.setProcessEnvironment(environment);
        daemon.setWorkingDirectory(dir.path());
    }

    void TearDown() override
    {
        if (daemon.state() != QProcess::NotRunning) {
            daemon.kill();
            daemon.waitForFinished(WAIT_MS);
        }
    }

    // A configuration database with a stored policy and enough rows that its
    // table spans pages of its own; closed again.
    void MakeConfigDatabase()
    {
        DatabaseConnection pConfig = OpenConfigDatabase(QStringLiteral("process-test"), dir.path());
        ASSERT_TRUE(pConfig);
        ASSERT_TRUE(StoreNotifyPolicy(pConfig.get(), 1, QStringLiteral("/usr/bin/notify")));
        for (int i = 0; i < 300; ++i)
            ASSERT_TRUE(ExecuteStatement(pConfig.get(),
                QStringLiteral("INSERT INTO SystemInfo (Item, Value) VALUES (?, ?)"),
                { QStringLiteral("Filler%1").arg(i), QString(40, QLatin1Char('f')) }));
    }

    bool PatchConfigDatabase(qint64 offset, const QByteArray &bytes)
    {
        QFile file(dir.filePath(QStringLiteral("Ox_Config.db")));
        return file.open(QIODevice::ReadWrite) && file.size() >= offset + bytes.size()
            && file.seek(offset) && file.write(bytes) == bytes.size();
    }

    // The port from the daemon's "listening on port" line.
    quint16 StartDaemon()
    {
        if (!QFileInfo::exists(DAEMON)) {
            ADD_FAILURE() << "no " << DAEMON.toStdString() << ": build the OxDaemon target";
            return 0;
        }
        daemon.start(DAEMON,
            { QStringLiteral("-e"), QStringLiteral("-num-devices-to-scan"), QStringLiteral("4") });
        if (!daemon.waitForStarted(WAIT_MS))
            return 0;
        static const QRegularExpression listening(
            QStringLiteral("listening on port (\\d+)\\.\\.\\."));
        QDeadlineTimer deadline(WAIT_MS);
        while (!deadline.hasExpired() && daemon.state() == QProcess::Running) {
            daemon.waitForReadyRead(100);
            strOutput += QString::fromLocal8Bit(daemon.readAllStandardOutput());
            const QRegularExpressionMatch match = listening.match(strOutput);
            if (match.hasMatch())
                return quint16(match.captured(1).toUInt());
        }
        return 0;
    }

    // SIGTERM: the daemon must end with status 0. One that had ended on its
    // own is told apart from one that ignores the signal.
    ::testing::AssertionResult StopDaemon() { return TerminateCleanly(daemon); }

    // Runs the daemon's command line in the daemon's folder.
    int Control(const QString &word)
    {
        QProcess control;
        control.setProcessEnvironment(environment);
        control.setWorkingDirectory(dir.path());
        control.start(DAEMON, { word });
        if (!control.waitForFinished(WAIT_MS))
            return -100;
        return control.exitCode();
    }

    static QString CheckDatabase(const QString &path)
    {
        QString result;
        {
            QSqlDatabase database
                = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
            database.setDatabaseName(path);
            if (database.open()) {
                QSqlQuery query(database);
                if (query.exec(QStringLiteral("PRAGMA integrity_check")) && query.next())
                    result = query.value(0).toString();
            }
            database.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("check"));
        return result;
    }

    QTemporaryDir dir;
    QProcessEnvironment environment;
    QProcess daemon;
    QString strOutput;
};

TEST_F(DaemonProcessTest, ServesInTheForegroundAndStopsCleanlyOnSigterm)
{
    const quint16 port = StartDaemon();
    ASSERT_NE(port, 0) << strOutput.toStdString() << daemon.readAllStandardError().toStdString();

    TestClient client;
    ASSERT_TRUE(client.Connect(port));
    OxConfigCmd request;
    auto pReply = client.ExchangeAs<OxConfigCmd>(&request);
    ASSERT_TRUE(IsReply(pReply.get(), 0, QStringLiteral("Retrieved configuration.")));
    auto *pSystem = dynamic_cast<OxSystem *>(pReply->GetObject());
    ASSERT_NE(pSystem, nullptr);
    EXPECT_NE(pSystem->FindBoxBySerialNumber(QStringLiteral("BOX00001")), nullptr);

    // Paused: the open client is still served (the round trip also lets the
    // daemon take the signal), a new one is closed at once.
    ASSERT_EQ(Control(QStringLiteral("-p")), 0);
    EXPECT_NE(client.ExchangeAs<OxConfigCmd>(&request), nullptr);
    TestClient refused;
    if (refused.Connect(port)) {
        EXPECT_TRUE(refused.WaitClosed());
    }
    ASSERT_EQ(Control(QStringLiteral("-r")), 0);
    EXPECT_NE(client.ExchangeAs<OxConfigCmd>(&request), nullptr);
    TestClient welcome;
    ASSERT_TRUE(welcome.Connect(port));
    EXPECT_NE(welcome.ExchangeAs<OxConfigCmd>(&request), nullptr);

    ASSERT_TRUE(StopDaemon());
    EXPECT_EQ(Control(QStringLiteral("-t")), 1); // nothing runs any more
    EXPECT_EQ(CheckDatabase(dir.filePath(QStringLiteral("Ox_Events.db"))), QStringLiteral("ok"));
    EXPECT_EQ(CheckDatabase(dir.filePath(QStringLiteral("Ox_Config.db"))), QStringLiteral("ok"));
}

// An exit that was asked for is no failure: a service manager that starts
// the daemon again on failure leaves it ended.
TEST_F(DaemonProcessTest, AnAuthenticatedExitEndsTheProcessWithStatusZero)
{
    const quint16 port = StartDaemon();
    ASSERT_NE(port, 0) << strOutput.toStdString() << daemon.readAllStandardError().toStdString();
    TestClient client;
    ASSERT_TRUE(client.Connect(port));
    ASSERT_TRUE(client.LogIn());

    OxExitDaemonCmd exit;
    ASSERT_TRUE(client.connex.Send(&exit));
    EXPECT_TRUE(client.WaitClosed());
    ASSERT_TRUE(daemon.state() == QProcess::NotRunning || daemon.waitForFinished(WAIT_MS));
    EXPECT_EQ(daemon.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(daemon.exitCode(), 0);
    EXPECT_EQ(CheckDatabase(dir.filePath(QStringLiteral("Ox_Events.db"))), QStringLiteral("ok"));
}

TEST_F(DaemonProcessTest, ADamagedConfigDatabaseStopsStartUpNamingTheFileAndTheDamage)
{
    MakeConfigDatabase();
    // The schema on page 1 stays; the table pages behind it are garbage.
    const qint64 size = QFileInfo(dir.filePath(QStringLiteral("Ox_Config.db"))).size();
    ASSERT_GT(size, 3 * 4096);
    ASSERT_TRUE(PatchConfigDatabase(4096, QByteArray(int(size - 4096), '\x5a')));

    EXPECT_EQ(StartDaemon(), 0);
    if (daemon.state() != QProcess::NotRunning) {
        ASSERT_TRUE(daemon.waitForFinished(WAIT_MS));
    }
    // Refused (the run's -1), not crashed nor caught by a sanitizer on the
    // way out.
    EXPECT_EQ(daemon.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(daemon.exitCode(), 255);
    const QString errors = QString::fromLocal8Bit(daemon.readAllStandardError());
    EXPECT_TRUE(errors.contains(QLatin1String("Could not open config database (Ox_Config.db): ")))
        << errors.toStdString();
    EXPECT_TRUE(
        errors.contains(QLatin1String("damaged")) || errors.contains(QLatin1String("malformed")))
        << errors.toStdString();
}

TEST_F(DaemonProcessTest, AnUnwritableConfigDatabaseIsToldAtStartUpAndItsStoresFail)
{
    MakeConfigDatabase();
    // Read only for SQLite whoever runs the test (a read-only file is not,
    // for root).
    ASSERT_TRUE(PatchConfigDatabase(18, QByteArray(1, '\x03')));
    ASSERT_EQ(
        ::chmod(QFile::encodeName(dir.filePath(QStringLiteral("Ox_Config.db"))).constData(), 0644),
        0);

    const quint16 port = StartDaemon();
    ASSERT_NE(port, 0) << strOutput.toStdString() << daemon.readAllStandardError().toStdString();
    const QString errors = QString::fromLocal8Bit(daemon.readAllStandardError());
    EXPECT_TRUE(
        errors.contains(QLatin1String("The config database (Ox_Config.db) is not writable")))
        << errors.toStdString();

    TestClient client;
    ASSERT_TRUE(client.Connect(port));
    ASSERT_TRUE(client.LogIn());
    OxNotifyPolicyCmd store;
    store.SetInstall(true);
    store.SetRebuildPolicy(OxCommand::REBUILD_MANUAL);
    std::unique_ptr<OxCommand> pReply = client.ExchangeAs<OxCommand>(&store);
    ASSERT_NE(pReply, nullptr);
    EXPECT_EQ(pReply->GetResult(), unsigned(OxCommand::RESULT_FAILURE));

    // Secrets stay with their owner: the databases and the pid file.
    for (const QString &name : QDir(dir.path()).entryList(QDir::Files)) {
        struct stat status = {};
        ASSERT_EQ(::stat(QFile::encodeName(dir.filePath(name)).constData(), &status), 0);
        EXPECT_EQ(status.st_mode & 077, 0u) << name.toStdString();
    }
    ASSERT_TRUE(StopDaemon());
}

// A backup of the older file running as the daemon starts: the daemon
// serves all the same, says once why the file keeps its old journal, loses
// none of its rows, and a later start switches the file.
TEST_F(DaemonProcessTest, AnEventsFileReadAtStartUpLosesNoRowAndALaterStartSwitchesIt)
{
    const QString path = dir.filePath(QStringLiteral("Ox_Events.db"));
    {
        DatabaseConnection pOlder = OpenEventsDatabase(QStringLiteral("process-test"), dir.path());
        ASSERT_TRUE(pOlder);
        ASSERT_TRUE(ExecuteStatement(pOlder.get(), QStringLiteral("PRAGMA journal_mode = DELETE")));
    }
    DatabaseConnection pReader = OpenRawConnection(path);
    ASSERT_TRUE(ExecuteStatement(pReader.get(), QStringLiteral("BEGIN")));
    QSqlQuery reading(*pReader);
    ASSERT_TRUE(reading.exec(QStringLiteral("SELECT * FROM Events")));

    const quint16 port = StartDaemon();
    reading.finish();
    ASSERT_TRUE(ExecuteStatement(pReader.get(), QStringLiteral("COMMIT")));
    ASSERT_NE(port, 0) << Shown(strOutput) << Shown(daemon.readAllStandardError());
    daemon.terminate();
    ASSERT_TRUE(daemon.waitForFinished(WAIT_MS));
    EXPECT_EQ(daemon.exitCode(), 0);
    const QString errors = QString::fromLocal8Bit(daemon.readAllStandardError());
    EXPECT_EQ(errors.count(QStringLiteral("write-ahead-log")), 1) << Shown(errors);
    EXPECT_TRUE(errors.contains(QLatin1String(
        "The events database (Ox_Events.db) is not in write-ahead-log mode: database is locked")))
        << Shown(errors);
    EXPECT_FALSE(errors.contains(QLatin1String("not writable"))) << Shown(errors);
    EXPECT_FALSE(errors.contains(QLatin1String("Could not record"))) << Shown(errors);
    QStringList messages;
    for (const QVariantList &row : SelectRows(
             pReader.get(), QStringLiteral("SELECT Message FROM Events ORDER BY Date, rowid")))
        messages << DecodeCharCodes(row[0].toString());
    // In their order, whatever the scan recorded between them.
    const qsizetype iStart = messages.indexOf(QStringLiteral("Tovrim starting up...\n"));
    EXPECT_EQ(iStart, 0) << Shown(messages.join(QLatin1Char('|')));
    EXPECT_GT(messages.indexOf(QStringLiteral("listening on port %1...\n").arg(port)), iStart)
        << Shown(messages.join(QLatin1Char('|')));

    strOutput.clear();
    ASSERT_NE(StartDaemon(), 0) << Shown(strOutput) << Shown(daemon.readAllStandardError());
    // A connection tells the file's mode once it has read the file again.
    SelectRows(pReader.get(), QStringLiteral("SELECT COUNT(*) FROM Events"));
    const QList<QVariantList> mode
        = SelectRows(pReader.get(), QStringLiteral("PRAGMA journal_mode"));
    daemon.terminate();
    ASSERT_TRUE(daemon.waitForFinished(WAIT_MS));
    EXPECT_FALSE(daemon.readAllStandardError().contains("write-ahead-log"));
    ASSERT_EQ(mode.size(), 1);
    EXPECT_EQ(mode[0].value(0).toString().toStdString(), "wal");
}

// ---- the settings file and the title -----------------------------------------

// Read only when it is a regular file of a settings file's size, opened
// without blocking: the rest is the unreadable file the daemon reports, and
// it serves at once under its own name.
TEST_F(DaemonProcessTest, ASettingsFileThatIsNoRegularFileOfItsSizeIsSkippedAtOnce)
{
    const QString path = dir.filePath(SETTINGS);
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("Drell 8810 Config")));
    const std::pair<const char *, std::function<bool()>> kinds[] = {
        { "FIFO", [&] { return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0; } },
        { "folder", [&] { return QDir().mkdir(path); } },
        { "file of 2 MiB",
            [&] { return WriteFile(path, TitleSettings(QByteArray(2 * 1024 * 1024, 'A'))); } },
    };
    for (const auto &[name, make] : kinds) {
        SCOPED_TRACE(name);
        QFile::remove(path);
        QDir().rmdir(path);
        ASSERT_TRUE(make());
        strOutput.clear();
        const quint16 port = StartDaemon();
        ASSERT_NE(port, 0) << Shown(strOutput) << Shown(daemon.readAllStandardError());
        EXPECT_TRUE(strOutput.startsWith(QStringLiteral("There are errors reading ") + SETTINGS
            + QStringLiteral(".  Some of the user defined configuration might not be set.\n")))
            << Shown(strOutput);
        EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("Tovrim.pid"))));
        ASSERT_TRUE(StopDaemon());
    }
}

// A title laid out on lines of its own, and one holding a line break: one
// trimmed line in every place it goes, so a mail keeps its four header lines.
TEST_F(DaemonProcessTest, TheTitleIsOneTrimmedLineInMailsAndTemplates)
{
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("Drell 8810 Config")));
    ASSERT_TRUE(
        WriteFile(dir.filePath(SETTINGS), TitleSettings("Evil&#10;Bcc: victim@example.com")));
    const quint16 port = StartDaemon();
    ASSERT_NE(port, 0) << Shown(strOutput) << Shown(daemon.readAllStandardError());
    const QString title = QStringLiteral("Evil Bcc: victim@example.com");
    EXPECT_TRUE(
        QFileInfo::exists(dir.filePath(QStringLiteral("Evil_Bcc__victim_example_com.pid"))));

    TestClient client;
    ASSERT_TRUE(client.Connect(port));
    ASSERT_TRUE(client.LogIn());
    OxEmailNotifyCmd read;
    auto pDefaults = client.ExchangeAs<OxEmailNotifyCmd>(&read);
    ASSERT_NE(pDefaults, nullptr);
    ASSERT_GT(pDefaults->GetNumEvents(), 0);
    EXPECT_TRUE(pDefaults->GetEvent(0)->GetMessage().startsWith(title + QStringLiteral(": ")))
        << pDefaults->GetEvent(0)->GetMessage().toStdString();

    FakeSmtpServer smtp;
    OxTestEmailCmd mail;
    mail.SetSMTPServer(QStringLiteral("127.0.0.1"));
    mail.SetSMTPPort(smtp.Port());
    mail.SetFromAddress(QStringLiteral("daemon@example.com"));
    mail.SetToAddress(QStringLiteral("admin@example.com"));
    auto pReply = client.ExchangeAs<OxCommand>(&mail);
    ASSERT_NE(pReply, nullptr);
    ASSERT_EQ(pReply->GetResult(), 0u) << pReply->GetExecInfo().toStdString();
    auto pStatus = client.WaitFor(OxObject::TYPE_EMAIL_STATUS_CMD);
    ASSERT_NE(pStatus, nullptr);
    ASSERT_TRUE(smtp.bDataEnded);
    const QByteArray header = smtp.data.left(smtp.data.indexOf("\r\n\r\n"));
    EXPECT_EQ(header.split('\n').size(), 4) << header.toStdString();
    EXPECT_TRUE(header.endsWith("\r\nSubject: " + title.toUtf8() + " Test Event Message"))
        << header.toStdString();
    ASSERT_TRUE(StopDaemon());
}

// A title far longer than any file name (under the settings file's bound):
// the daemon starts, its pid file has a name the file system takes and the
// controls find it, and standard error never carries the title whole.
TEST_F(DaemonProcessTest, ALongTitleStillGivesAWorkingPidFile)
{
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("Drell 8810 Config")));
    ASSERT_TRUE(WriteFile(dir.filePath(SETTINGS), TitleSettings(QByteArray(900 * 1024, 'T'))));
    const quint16 port = StartDaemon();
    ASSERT_NE(port, 0) << Shown(strOutput) << Shown(daemon.readAllStandardError());

    const QStringList pidFiles = QDir(dir.path()).entryList({ QStringLiteral("*.pid") });
    ASSERT_EQ(pidFiles.size(), 1);
    EXPECT_LE(pidFiles.first().size(), 255);
    EXPECT_TRUE(pidFiles.first().startsWith(QStringLiteral("TTTT")));
    EXPECT_EQ(Control(QStringLiteral("-t")), 0);
    ASSERT_TRUE(daemon.state() == QProcess::NotRunning || daemon.waitForFinished(WAIT_MS));
    EXPECT_EQ(daemon.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(daemon.exitCode(), 0);
    EXPECT_LT(daemon.readAllStandardError().size() + strOutput.size(), 4096);
}

// A pid file that cannot be made (something else has its name; a full disk)
// is told, the daemon serves all the same, and a second daemon in the folder
// is still refused.
TEST_F(DaemonProcessTest, APidFileThatCannotBeMadeIsToldAndASecondDaemonIsStillRefused)
{
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("Tovrim.pid")));
    const quint16 port = StartDaemon();
    ASSERT_NE(port, 0) << Shown(strOutput) << Shown(daemon.readAllStandardError());
    EXPECT_TRUE(QString::fromLocal8Bit(daemon.readAllStandardError())
                    .contains(QLatin1String("Cannot create the pid file")));

    QProcess second;
    second.setProcessEnvironment(environment);
    second.setWorkingDirectory(dir.path());
    second.start(DAEMON, { QStringLiteral("-e") });
    ASSERT_TRUE(second.waitForFinished(WAIT_MS));
    EXPECT_NE(second.exitCode(), 0);
    EXPECT_TRUE(QString::fromLocal8Bit(second.readAllStandardError())
                    .contains(QLatin1String("already running")));
    EXPECT_TRUE(StopDaemon());
}

// A client that puts a byte-order mark before its first sentence is served
// as if it were not there: both sentences of the write are answered and the
// connection stays.
TEST_F(DaemonProcessTest, AByteOrderMarkBeforeASentenceIsPassedOver)
{
    const quint16 port = StartDaemon();
    ASSERT_NE(port, 0) << Shown(strOutput) << Shown(daemon.readAllStandardError());
    TestClient client;
    ASSERT_TRUE(client.Connect(port));
    OxConfigCmd request;
    QString text;
    QTextStream stream(&text);
    request.WriteXml(stream);
    stream.flush();
    const QByteArray sentence = text.toUtf8() + '\n';
    ASSERT_TRUE(client.SendRaw("\xEF\xBB\xBF" + sentence + sentence));
    for (int i = 0; i < 2; ++i) {
        auto pReply = client.WaitFor(OxObject::TYPE_CONFIG_CMD);
        ASSERT_NE(pReply, nullptr) << i;
        EXPECT_TRUE(IsReply(
            static_cast<OxCommand *>(pReply.get()), 0, QStringLiteral("Retrieved configuration.")));
    }
    EXPECT_NE(client.ExchangeAs<OxConfigCmd>(&request), nullptr);
    EXPECT_TRUE(client.IsConnected());
}

} // namespace
