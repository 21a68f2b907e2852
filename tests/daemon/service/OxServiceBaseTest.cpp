// The service layer: the command-line words, the systemd unit and the
// control of a running daemon through signals.

#include "OxServiceBase.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A service whose control handlers only record their names in calls. run delegates to body when
// one is set, else returns 0. Its name "Test Svc/1" yields the unit name Test_Svc_1 used for the
// unit file below.
class RecordingService : public OxServiceBase
{
public:
    RecordingService()
        : OxServiceBase(
            QStringLiteral("Test Svc/1"), QStringLiteral("Test Svc daemon"), AUTO_STARTUP)
    {
    }

    QStringList calls;
    std::function<int(int, char **)> body;

protected:
    int run(int argc, char **argv) override { return body ? body(argc, argv) : 0; }
    void pause() override { calls << QStringLiteral("pause"); }
    void resume() override { calls << QStringLiteral("resume"); }
    void stop() override
    {
        calls << QStringLiteral("stop");
        // The base stop still runs, so a stop control still does what the base class does, on top
        // of the recorded name.
        OxServiceBase::stop();
    }
    void processCommand(int code) override { calls << QStringLiteral("command %1").arg(code); }
};

// Builds an argv as main would receive it: "OxDaemon" first, then the words. storage keeps the
// bytes alive while argv points into them, and the trailing nullptr is not counted in argc.
int Exec(OxServiceBase &service, const QStringList &words)
{
    std::vector<QByteArray> storage { QByteArrayLiteral("OxDaemon") };
    for (const QString &word : words)
        storage.push_back(word.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &word : storage)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    return service.exec(int(storage.size()), argv.data());
}

class OxServiceBaseTest : public ::testing::Test
{
protected:
    // Working inside the temporary folder, with OXDAEMON_UNIT_DIR pointing at its units subfolder,
    // means install and uninstall write and remove the unit file there, where UnitText reads it.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        strOldCurrent = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(dir.path()));
        strUnitDir = dir.filePath(QStringLiteral("units"));
        qputenv("OXDAEMON_UNIT_DIR", strUnitDir.toLocal8Bit());
    }

    // Restores the environment and folder in the reverse order of SetUp.
    void TearDown() override
    {
        qunsetenv("OXDAEMON_UNIT_DIR");
        QDir::setCurrent(strOldCurrent);
    }

    // Returns an empty string when the unit file does not exist, which is how uninstall is
    // checked.
    QString UnitText() const
    {
        QFile file(strUnitDir + QStringLiteral("/Test_Svc_1.service"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    QTemporaryDir dir;
    QString strOldCurrent;
    QString strUnitDir;
};

TEST(OxServiceUnitNameTest, EveryCharacterOutsideThePlainSetIsReplaced)
{
    EXPECT_EQ(OxServiceBase::UnitNameFor(QStringLiteral("Ox3100")), QStringLiteral("Ox3100"));
    EXPECT_EQ(
        OxServiceBase::UnitNameFor(QStringLiteral("My Box_2-x")), QStringLiteral("My_Box_2-x"));
    EXPECT_EQ(OxServiceBase::UnitNameFor(QStringLiteral("a/../b;rm\n\u00e9")),
        QStringLiteral("a____b_rm__"));
    EXPECT_EQ(OxServiceBase::UnitNameFor(QString()), QStringLiteral("OxDaemon"));
    // The pid file and the unit file are named after it, whatever the name.
    EXPECT_EQ(OxServiceBase::UnitNameFor(QString(100000, QLatin1Char('x'))),
        QString(OxServiceBase::MAX_UNIT_NAME_LENGTH, QLatin1Char('x')));
}

TEST_F(OxServiceBaseTest, InstallWritesAUnitThatRunsInItsStateFolder)
{
    RecordingService service;
    // The words after -i are saved as OXDAEMON_START_PARAMETERS in the unit's Environment line.
    ASSERT_EQ(Exec(service,
                  { QStringLiteral("-i"), QStringLiteral("-polling-time"), QStringLiteral("500") }),
        0);
    const QString text = UnitText();
    EXPECT_TRUE(text.contains(QStringLiteral("Description=Test Svc daemon\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("Type=simple\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("ExecStart=\"/")));
    EXPECT_TRUE(text.contains(QStringLiteral("StateDirectory=Test_Svc_1\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("WorkingDirectory=/var/lib/Test_Svc_1\n")));
    EXPECT_TRUE(text.contains(
        QStringLiteral("Environment=\"OXDAEMON_START_PARAMETERS=-polling-time 500\"\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("WantedBy=multi-user.target\n")));

    // -u removes the unit. A second uninstall, given as -uninstall once the unit is gone, returns
    // 1.
    EXPECT_EQ(Exec(service, { QStringLiteral("-version") }), 0);
    EXPECT_EQ(Exec(service, { QStringLiteral("-u") }), 0);
    EXPECT_TRUE(UnitText().isEmpty());
    EXPECT_EQ(Exec(service, { QStringLiteral("-uninstall") }), 1);
}

TEST_F(OxServiceBaseTest, UnitRestartsOnFailureWithRoomForItsClientsAndIsHardened)
{
    RecordingService service;
    ASSERT_EQ(Exec(service, { QStringLiteral("-i") }), 0);
    const QString text = UnitText();
    for (const char *line : { "Restart=on-failure\n", "LimitNOFILE=4096\n", "UMask=0077\n",
             "NoNewPrivileges=yes\n", "PrivateTmp=yes\n", "ProtectSystem=full\n",
             "ProtectHome=read-only\n", "ProtectKernelTunables=yes\n",
             "ProtectControlGroups=yes\n", "RestrictRealtime=yes\n", "LockPersonality=yes\n" })
        EXPECT_TRUE(text.contains(QLatin1String(line))) << line;
    // The raw disks and the state folder must stay reachable.
    EXPECT_FALSE(text.contains(QLatin1String("PrivateDevices")));
    EXPECT_FALSE(text.contains(QLatin1String("DeviceAllow")));
    EXPECT_FALSE(text.contains(QLatin1String("ProtectSystem=strict")));

    // The unit is verified with systemd-analyze only where it is installed. Otherwise the test is
    // skipped after the text checks.
    const QString analyzer = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
    if (analyzer.isEmpty())
        GTEST_SKIP() << "systemd-analyze is not installed; the unit was not verified";
    QProcess verify;
    verify.start(analyzer,
        { QStringLiteral("verify"), QStringLiteral("--man=no"),
            strUnitDir + QStringLiteral("/Test_Svc_1.service") });
    ASSERT_TRUE(verify.waitForFinished(30000));
    const QString complaints = QString::fromLocal8Bit(verify.readAllStandardError());
    // systemd names the unit file in every complaint about it.
    EXPECT_FALSE(complaints.contains(QLatin1String("Test_Svc_1.service"))) << complaints.toStdString();
    EXPECT_EQ(verify.exitCode(), 0) << complaints.toStdString();
}

// A newline in a start parameter would add its own line to the unit, so install returns 1 and
// writes no file.
TEST_F(OxServiceBaseTest, StartParametersThatCouldBreakTheUnitAreRefused)
{
    RecordingService service;
    EXPECT_EQ(
        Exec(service,
            { QStringLiteral("-install"), QStringLiteral("x\nExecStartPre=/bin/sh -c evil") }),
        1);
    EXPECT_FALSE(QFile::exists(strUnitDir + QStringLiteral("/Test_Svc_1.service")));
}

// Unknown words, -mode, -c without a code and -command with a non-number all return 2, and no
// handler runs.
TEST_F(OxServiceBaseTest, OtherWordsPrintTheUsage)
{
    RecordingService service;
    for (const QStringList &words : { QStringList { QStringLiteral("-x") },
             QStringList { QStringLiteral("-mode") }, QStringList { QStringLiteral("-c") },
             QStringList { QStringLiteral("-command"), QStringLiteral("seven") } }) {
        EXPECT_EQ(Exec(service, words), 2) << words.join(QLatin1Char(' ')).toStdString();
    }
    EXPECT_TRUE(service.calls.isEmpty());
}

TEST_F(OxServiceBaseTest, ControlsNeedARunningDaemon)
{
    RecordingService service;
    // With no pid file, a control has no daemon to reach and returns 1.
    EXPECT_EQ(Exec(service, { QStringLiteral("-t") }), 1);
    // A pid file nobody holds is stale, whatever pid it names.
    QFile stale(service.pidFilePath());
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.write(QByteArray::number(qint64(::getpid())) + '\n');
    stale.close();
    EXPECT_EQ(Exec(service, { QStringLiteral("-p") }), 1);
    EXPECT_TRUE(service.calls.isEmpty());
}

// A foreground run with -e passes on its other words and creates a pid file readable by its owner
// only. Controls sent by a second instance are handled by the running service, not by the sender.
TEST_F(OxServiceBaseTest, ForegroundRunGetsItsWordsAndItsControlsOnTheMainThread)
{
    RecordingService service;
    QStringList arguments;
    int iSecondRun = -1;
    service.body = [&](int argc, char **argv) {
        for (int i = 1; i < argc; ++i)
            arguments << QString::fromLocal8Bit(argv[i]);
        EXPECT_TRUE(QFile::exists(service.pidFilePath()));
        struct stat status = {};
        EXPECT_EQ(::stat(QFile::encodeName(service.pidFilePath()).constData(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0600u);
        // Another instance acts as the command line of a second process.
        RecordingService controller;
        // A second foreground run in the same folder returns 1 while this one holds the pid file.
        iSecondRun = Exec(controller, { QStringLiteral("-e") });
        EXPECT_EQ(Exec(controller, { QStringLiteral("-p") }), 0);
        EXPECT_EQ(Exec(controller, { QStringLiteral("-r") }), 0);
        EXPECT_EQ(Exec(controller, { QStringLiteral("-c"), QStringLiteral("7") }), 0);
        EXPECT_EQ(Exec(controller, { QStringLiteral("-t") }), 0);
        EXPECT_TRUE(controller.calls.isEmpty());
        // Bounded: without the signals the loop would not end. The timer
        // goes with the loop, so it cannot end a later test's loop.
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        limit.start(10000);
        return QCoreApplication::exec();
    };
    // A stale pid file from an older daemon, readable by everyone: the run
    // takes it over readable by its owner only.
    QFile stale(service.pidFilePath());
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.write("1\n");
    stale.close();
    // Pid 1 and mode 0644 make a stale file that the run must take over and narrow to 0600.
    ASSERT_EQ(::chmod(QFile::encodeName(service.pidFilePath()).constData(), 0644), 0);
    EXPECT_EQ(Exec(service, { QStringLiteral("-e"), QStringLiteral("-show-debug") }), 0);
    EXPECT_EQ(arguments, QStringList { QStringLiteral("-show-debug") });
    EXPECT_EQ(iSecondRun, 1); // the folder's daemon is running already
    // The handlers ran in the order the controls were sent, with command code 7 passed through.
    EXPECT_EQ(service.calls,
        (QStringList { QStringLiteral("pause"), QStringLiteral("resume"),
            QStringLiteral("command 7"), QStringLiteral("stop") }));
    // The run removes its pid file when it ends.
    EXPECT_FALSE(QFile::exists(service.pidFilePath()));
}

} // namespace
