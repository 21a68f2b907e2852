/*
 * Runs a Qt program as a systemd service and controls that service from the command line. exec
 * reads the first argument word and then either runs the service through run() with the remaining
 * words as its argv, writes or removes a unit file, or signals a running instance that it finds
 * through its locked pid file or through systemctl. While the service runs, flock locks on the
 * working folder and on the pid file keep a second copy out. SIGTERM, SIGINT, SIGUSR1, SIGUSR2 and
 * SIGRTMIN are passed through a self-pipe to the main thread, where DispatchSignal calls stop,
 * pause, resume or processCommand. The first instance constructed is the one that receives
 * signals, and RunService undoes the signal setup and the pid file after run() returns.
 */
#include "OxServiceBase.h"

#include "SystemEventLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSocketNotifier>
#include <QTextStream>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Passed to posix_spawnp so that systemctl inherits this process's environment.
extern char **environ;

namespace {

// When this is set, units are written to that folder instead and UseSystemctl turns off every
// systemctl call.
const char UNIT_DIR_VARIABLE[] = "OXDAEMON_UNIT_DIR";
// Holds the start parameters, separated by spaces. Install writes it into the unit's Environment
// line, and exec reads it when it gets no argument word.
const char START_PARAMETERS_VARIABLE[] = "OXDAEMON_START_PARAMETERS";
const char DEFAULT_UNIT_DIR[] = "/etc/systemd/system";
// The unit's WorkingDirectory is this prefix plus the unit name, which matches its StateDirectory.
const char STATE_ROOT[] = "/var/lib/";
// The server's connection cap (256) plus a device per box, the databases and
// the notification program's pipes, with room to spare.
const int UNIT_DESCRIPTOR_LIMIT = 4096;

// Set by the first constructor and read by the notifier's lambda, so signals reach only that
// instance.
OxServiceBase *s_pInstance = nullptr;

// The self-pipe: the signal handler writes {signal, value} records, the main
// thread's notifier reads them.
int s_aiSignalPipe[2] = { -1, -1 };
// Zero until handlers are installed; RestoreSignalHandlers then skips it.
int s_iCommandSignal = 0;
// Parented to the application, so it turns null when the application deletes it;
// AttachSignalNotifier can then make a new one.
QPointer<QSocketNotifier> s_pSignalNotifier;
// The pre-routine is registered once per process; later runs attach the notifier directly.
bool s_bPreRoutineAdded = false;

// Fixed size, so the reader takes whole records; a short read ends its drain loop.
struct SignalRecord
{
    int iSignal;
    int iValue;
};

// DispatchSignal maps these as follows: SIGTERM and SIGINT stop, SIGUSR1 pauses, SIGUSR2 resumes.
const int HANDLED_SIGNALS[] = { SIGTERM, SIGINT, SIGUSR1, SIGUSR2 };

// Does only a write to the pipe and an errno restore, both usable inside a signal handler.
extern "C" void OxServiceSignalHandler(int iSignal, siginfo_t *pInfo, void *)
{
    // write may change errno, and the interrupted code may still be reading it.
    const int iSavedErrno = errno;
    SignalRecord record { iSignal, 0 };
    // Only a sigqueue sender (SI_QUEUE) carries a value; kill-sent signals record 0.
    if (pInfo && pInfo->si_code == SI_QUEUE)
        record.iValue = pInfo->si_value.sival_int;
    // A full pipe drops the record; the pipe holds thousands of them.
    [[maybe_unused]] const ssize_t written = ::write(s_aiSignalPipe[1], &record, sizeof record);
    errno = iSavedErrno;
}

void PrintOut(const QString &text)
{
    // The temporary stream flushes when it is destroyed at the end of the statement.
    QTextStream(stdout) << text;
}

void PrintError(const QString &text)
{
    QTextStream(stderr) << text;
}

// A unit-file value: no line breaks, and "%" is systemd's specifier mark.
QString UnitValue(const QString &text)
{
    // Control characters such as newline and tab become spaces, so a value cannot start a new unit
    // line. For example, "50%\n" becomes "50%% ".
    QString value;
    for (const QChar c : text)
        value += c.category() == QChar::Other_Control ? QLatin1Char(' ') : c;
    return value.replace(QLatin1Char('%'), QLatin1String("%%"));
}

// One word of an ExecStart line, quoted.
QString UnitWord(const QString &word)
{
    // UnitValue runs first so that its "%%" survives. Backslashes are doubled before quotes are
    // escaped, or else the backslash added for a quote would be doubled too. For example, a"b
    // becomes "a\"b", and "$" becomes "$$", which stops variable expansion.
    QString quoted = UnitValue(word);
    quoted.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    quoted.replace(QLatin1Char('"'), QLatin1String("\\\""));
    quoted.replace(QLatin1Char('$'), QLatin1String("$$"));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// Start parameters end up in a unit file: only plain option words pass.
bool IsPlainWord(const QString &word)
{
    // Anchored and free of spaces and quotes, so the joined list splits back into the same words
    // in exec. "-polling-time" and "500" pass; "a b" fails.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_.,:/=+-]+$"));
    return plain.match(word).hasMatch();
}

QString ProgramPath(const char *argv0)
{
    // Resolves the running binary on Linux; when that gives nothing, argv[0] is made absolute
    // against the current folder.
    const QString self = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    if (!self.isEmpty())
        return self;
    return QFileInfo(QString::fromLocal8Bit(argv0)).absoluteFilePath();
}

// Opens the pid file, made where it is missing; never through a planted
// link, since writing it truncates it.
int OpenPidFile(const QString &path)
{
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link; a new file
    // gets mode 0600 minus the umask.
    return ::open(
        QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

} // namespace

OxServiceBase::OxServiceBase(const QString &name, const QString &description, int startupType)
    : strName(name)
    , strDescription(description)
    , iStartupType(startupType)
{
    // The first one is the process's service; later ones only send controls.
    if (!s_pInstance)
        s_pInstance = this;
}

OxServiceBase::~OxServiceBase()
{
    if (s_pInstance == this)
        s_pInstance = nullptr;
}

OxServiceBase *OxServiceBase::instance()
{
    return s_pInstance;
}

QString OxServiceBase::UnitNameFor(const QString &serviceName)
{
    QString name;
    // Truncates first, then maps each character outside [A-Za-z0-9_-] to "_". For example, "Ox
    // Daemon.2" becomes "Ox_Daemon_2", and an empty name gives "OxDaemon".
    for (const QChar c : serviceName.left(MAX_UNIT_NAME_LENGTH)) {
        const bool bPlain = (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            || (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('_')
            || c == QLatin1Char('-');
        name += bPlain ? c : QLatin1Char('_');
    }
    return name.isEmpty() ? QStringLiteral("OxDaemon") : name;
}

QString OxServiceBase::unitFilePath() const
{
    QString dir = qEnvironmentVariable(UNIT_DIR_VARIABLE);
    if (dir.isEmpty())
        dir = QLatin1String(DEFAULT_UNIT_DIR);
    return dir + QLatin1Char('/') + unitName() + QLatin1String(".service");
}

QString OxServiceBase::pidFilePath() const
{
    // Relative to the current folder: under systemd that is the WorkingDirectory, and in the
    // foreground it is wherever the program was launched.
    return QDir::current().filePath(unitName() + QLatin1String(".pid"));
}

int OxServiceBase::exec(int argc, char **argv)
{
    // argc can be 0, so argv[0] is not read then.
    const QString program = ProgramPath(argc > 0 ? argv[0] : "OxDaemon");
    SystemEventLog::SetIdentity(unitName());
    QStringList words;
    for (int i = 1; i < argc; ++i)
        words << QString::fromLocal8Bit(argv[i]);

    // No word means systemd started the program from ExecStart, which carries no arguments; the
    // parameters come from the environment instead.
    if (words.isEmpty()) {
        const QStringList parameters = qEnvironmentVariable(START_PARAMETERS_VARIABLE)
                                           .split(QLatin1Char(' '), Qt::SkipEmptyParts);
        return RunService(program, parameters);
    }
    const QString word = words.takeFirst();
    if (word == QLatin1String("-e") || word == QLatin1String("-exec")) {
        // Foreground mode also copies log messages to standard error; the remaining words are the
        // options.
        bForeground = true;
        SystemEventLog::SetAlsoStandardError(true);
        return RunService(program, words);
    }
    if (word == QLatin1String("-i") || word == QLatin1String("-install"))
        return Install(program, words);
    if (word == QLatin1String("-u") || word == QLatin1String("-uninstall"))
        return Uninstall();
    if (word == QLatin1String("-v") || word == QLatin1String("-version"))
        return PrintVersion();
    if (word == QLatin1String("-t") || word == QLatin1String("-terminate"))
        return SendControl(CONTROL_STOP, 0);
    if (word == QLatin1String("-p") || word == QLatin1String("-pause"))
        return SendControl(CONTROL_PAUSE, 0);
    if (word == QLatin1String("-r") || word == QLatin1String("-resume"))
        return SendControl(CONTROL_RESUME, 0);
    if (word == QLatin1String("-c") || word == QLatin1String("-command")) {
        bool bNumber = false;
        // A missing word gives an empty string, so "-c" alone or "-c abc" falls through to the
        // usage text.
        const int code = words.value(0).toInt(&bNumber);
        if (bNumber)
            return SendControl(CONTROL_COMMAND, code);
    }
    // Usage returns 2, which sets it apart from the 1 returned by failed actions.
    return PrintUsage(program);
}

// ---- running ----------------------------------------------------------------

int OxServiceBase::RunService(const QString &program, const QStringList &parameters)
{
    // Fails only when another daemon holds a lock, or when neither the folder nor the pid file
    // could be opened.
    if (!AcquirePidFile())
        return 1;
    InstallSignalHandlers();

    // The words outlive the run: the application object keeps pointers to them.
    std::vector<QByteArray> words;
    words.push_back(program.toLocal8Bit());
    for (const QString &parameter : parameters)
        words.push_back(parameter.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &word : words)
        argv.push_back(word.data());
    // argv ends in a null pointer, as a C main expects; argc counts only the words before it.
    argv.push_back(nullptr);

    const int result = run(int(words.size()), argv.data());

    RestoreSignalHandlers();
    ReleasePidFile();
    return result;
}

void OxServiceBase::pause()
{
}

void OxServiceBase::resume()
{
}

void OxServiceBase::stop()
{
    // Ends the event loop so that run() returns and RunService releases the signals and the pid
    // file.
    QCoreApplication::quit();
}

void OxServiceBase::processCommand(int)
{
}

void OxServiceBase::logMessage(
    const QString &text, int type, int id, uint category, const QByteArray &data)
{
    SystemEventLog::Report(text, SystemEventLog::MessageType(type), id, category, data);
}

bool OxServiceBase::AcquirePidFile()
{
    iFolderFd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Counts as running only when the folder's lock is refused because it is held; a failed open
    // or another lock error goes on to the pid file.
    const bool bRunning
        = iFolderFd >= 0 && ::flock(iFolderFd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    if (!bRunning)
        iPidFileFd = OpenPidFile(pidFilePath());
    // Any lock failure on the pid file counts as another daemon.
    if (bRunning || (iPidFileFd >= 0 && ::flock(iPidFileFd, LOCK_EX | LOCK_NB) != 0)) {
        PrintError(QStringLiteral("The service %1 is already running in %2.\n")
                       .arg(strName, QDir::currentPath()));
        // Closing both and setting them to -1 leaves ReleasePidFile nothing to do.
        for (int *pFd : { &iPidFileFd, &iFolderFd }) {
            if (*pFd >= 0)
                ::close(*pFd);
            *pFd = -1;
        }
        return false;
    }
    if (iPidFileFd < 0) {
        // The folder's lock alone keeps a second daemon out meanwhile.
        PrintError(QStringLiteral("Cannot create the pid file %1: %2\n")
                       .arg(pidFilePath(), QString::fromLocal8Bit(std::strerror(errno))));
        // With the folder locked the run goes on, and WritePidFile may create the file later.
        if (iFolderFd < 0)
            return false;
    }
    // A file left by an older daemon keeps its mode: readable by the owner only.
    struct stat status = {};
    // Keeps only the owner's read and write bits. For example, 0664 becomes 0600 and 0444 becomes
    // 0400.
    if (iPidFileFd >= 0 && ::fstat(iPidFileFd, &status) == 0 && (status.st_mode & 077) != 0)
        ::fchmod(iPidFileFd, status.st_mode & 0600);
    WritePidFile();
    if (iPidFileFd >= 0 && !bPidWritten)
        PrintError(QStringLiteral("Cannot write the pid file %1.\n").arg(pidFilePath()));
    return true;
}

void OxServiceBase::WritePidFile()
{
    // Runs once per acquisition; ReleasePidFile clears the flag.
    if (bPidWritten)
        return;
    if (iPidFileFd < 0) {
        // Retries when the first open failed; a lock it cannot get means another process owns the
        // file, so nothing is written.
        iPidFileFd = OpenPidFile(pidFilePath());
        if (iPidFileFd >= 0 && ::flock(iPidFileFd, LOCK_EX | LOCK_NB) != 0) {
            ::close(iPidFileFd);
            iPidFileFd = -1;
        }
        if (iPidFileFd < 0)
            return;
    }
    // For example, pid 1234 gives "1234\n".
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
    // Truncated first so no longer old content stays behind; success needs the full write at
    // offset 0.
    bPidWritten = ::ftruncate(iPidFileFd, 0) == 0
        && ::pwrite(iPidFileFd, pid.constData(), size_t(pid.size()), 0) == ssize_t(pid.size());
}

void OxServiceBase::ReleasePidFile()
{
    // Removed while still locked, so a new daemon never loses its own file.
    if (iPidFileFd >= 0) {
        ::unlink(QFile::encodeName(pidFilePath()).constData());
        ::close(iPidFileFd);
    }
    // Closing the folder descriptor drops its lock after the pid file is gone.
    if (iFolderFd >= 0)
        ::close(iFolderFd);
    // The reset makes a repeated call do nothing.
    iPidFileFd = iFolderFd = -1;
    bPidWritten = false;
}

// ---- signals ----------------------------------------------------------------

void OxServiceBase::InstallSignalHandlers()
{
    // Created once per run. It is non-blocking so the handler never stalls on a full pipe and the
    // drain loop stops once the pipe is empty. If it cannot be made, no handlers are installed and
    // the signals keep their defaults.
    if (s_aiSignalPipe[0] < 0 && ::pipe2(s_aiSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        s_aiSignalPipe[0] = s_aiSignalPipe[1] = -1;
        return;
    }
    // SIGRTMIN is only known at run time, so it is not part of the constant table.
    s_iCommandSignal = SIGRTMIN;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = OxServiceSignalHandler;
    // SA_RESTART lets system calls interrupted by these signals resume; SA_SIGINFO supplies the
    // sigqueue value.
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int iSignal : HANDLED_SIGNALS)
        ::sigaction(iSignal, &action, nullptr);
    ::sigaction(s_iCommandSignal, &action, nullptr);

    // The notifier needs the application's event dispatcher: it is made when
    // the run hook creates the application (or at once when one exists).
    if (!s_bPreRoutineAdded) {
        s_bPreRoutineAdded = true;
        qAddPreRoutine(AttachSignalNotifier);
    } else {
        // Makes nothing when no application exists yet.
        AttachSignalNotifier();
    }
}

void OxServiceBase::RestoreSignalHandlers()
{
    // Sets the defaults back rather than any earlier handlers.
    for (const int iSignal : HANDLED_SIGNALS)
        ::signal(iSignal, SIG_DFL);
    if (s_iCommandSignal)
        ::signal(s_iCommandSignal, SIG_DFL);
    // The notifier goes before the pipe it watches is closed; a pointer already cleared by the
    // application deletes nothing.
    delete s_pSignalNotifier.data();
    for (int &fd : s_aiSignalPipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

void OxServiceBase::AttachSignalNotifier()
{
    QCoreApplication *pApp = QCoreApplication::instance();
    // Does nothing without an application or a pipe, or when a notifier already exists.
    if (!pApp || s_aiSignalPipe[0] < 0 || s_pSignalNotifier)
        return;
    s_pSignalNotifier = new QSocketNotifier(s_aiSignalPipe[0], QSocketNotifier::Read, pApp);
    QObject::connect(s_pSignalNotifier.data(), &QSocketNotifier::activated, pApp, [] {
        SignalRecord record;
        // Drains every queued record each time it is woken; the non-blocking read fails once the
        // pipe is empty.
        while (::read(s_aiSignalPipe[0], &record, sizeof record) == ssize_t(sizeof record)) {
            if (s_pInstance)
                s_pInstance->DispatchSignal(record.iSignal, record.iValue);
        }
    });
}

void OxServiceBase::DispatchSignal(int iSignal, int iValue)
{
    // Any other signal is ignored.
    if (iSignal == SIGTERM || iSignal == SIGINT)
        stop();
    else if (iSignal == SIGUSR1)
        pause();
    else if (iSignal == SIGUSR2)
        resume();
    else if (iSignal == s_iCommandSignal)
        processCommand(iValue);
}

// ---- control of a running daemon ------------------------------------------

qint64 OxServiceBase::FindRunningPid() const
{
    const QByteArray path = QFile::encodeName(pidFilePath());
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
        // The running daemon holds the file's lock; a stale file is free.
        const bool bHeld = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        char buffer[32] = {};
        const ssize_t length = bHeld ? ::read(fd, buffer, sizeof buffer - 1) : 0;
        ::close(fd);
        bool bNumber = false;
        const qint64 pid
            = QByteArray(buffer, length > 0 ? int(length) : 0).trimmed().toLongLong(&bNumber);
        if (bHeld && bNumber && pid > 0 && ::kill(pid_t(pid), 0) == 0)
            return pid;
    }
    // With a custom unit folder there is no systemctl fallback, and 0 means not running.
    if (!UseSystemctl())
        return 0;
    QString output;
    if (!RunSystemctl({ QStringLiteral("show"), QStringLiteral("-p"), QStringLiteral("MainPID"),
                          QStringLiteral("--value"), unitName() + QLatin1String(".service") },
            &output))
        return 0;
    // MainPID is 0 for a stopped unit; output that is not a number also gives 0, and qMax rules
    // out negative values.
    return qMax<qint64>(0, output.trimmed().toLongLong());
}

int OxServiceBase::SendControl(Control control, int code)
{
    const qint64 pid = FindRunningPid();
    if (pid <= 0) {
        PrintError(QStringLiteral("The service %1 is not running.\n").arg(strName));
        return 1;
    }
    int iResult = 0;
    // These signals match DispatchSignal. For example, "-c 7" sends sigqueue(pid, SIGRTMIN, 7),
    // which reaches processCommand(7) through si_value.
    switch (control) {
    case CONTROL_STOP:
        iResult = ::kill(pid_t(pid), SIGTERM);
        break;
    case CONTROL_PAUSE:
        iResult = ::kill(pid_t(pid), SIGUSR1);
        break;
    case CONTROL_RESUME:
        iResult = ::kill(pid_t(pid), SIGUSR2);
        break;
    case CONTROL_COMMAND: {
        union sigval value;
        value.sival_int = code;
        iResult = ::sigqueue(pid_t(pid), SIGRTMIN, value);
        break;
    }
    }
    // errno comes from kill or sigqueue; EPERM, for example, when the caller may not signal the
    // daemon.
    if (iResult != 0) {
        PrintError(QStringLiteral("The service %1 could not be signalled: %2\n")
                       .arg(strName, QString::fromLocal8Bit(std::strerror(errno))));
        return 1;
    }
    return 0;
}

// ---- installation ----------------------------------------------------------

bool OxServiceBase::UseSystemctl()
{
    return qEnvironmentVariableIsEmpty(UNIT_DIR_VARIABLE);
}

bool OxServiceBase::RunSystemctl(const QStringList &arguments, QString *pOutput)
{
    // Run by a PATH search with no shell, so arguments are never split or expanded.
    std::vector<QByteArray> words { QByteArrayLiteral("systemctl") };
    for (const QString &argument : arguments)
        words.push_back(argument.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    int aiPipe[2] = { -1, -1 };
    // Both ends are close-on-exec; dup2 in the child gives stdout a copy without that flag, so
    // only stdout stays open across exec.
    if (pOutput && ::pipe2(aiPipe, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (pOutput)
        posix_spawn_file_actions_adddup2(&actions, aiPipe[1], STDOUT_FILENO);
    pid_t pid = 0;
    // posix_spawnp returns an error number instead of setting errno.
    const int iSpawn = ::posix_spawnp(&pid, "systemctl", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (pOutput) {
        ::close(aiPipe[1]);
        QByteArray output;
        char buffer[256];
        ssize_t length = 0;
        while (iSpawn == 0 && (length = ::read(aiPipe[0], buffer, sizeof buffer)) > 0)
            output.append(buffer, int(length));
        ::close(aiPipe[0]);
        *pOutput = QString::fromLocal8Bit(output);
    }
    if (iSpawn != 0)
        return false;
    int iStatus = 0;
    // Retries waits interrupted by signals.
    while (::waitpid(pid, &iStatus, 0) < 0 && errno == EINTR) { }
    // Succeeds only on a normal exit with status 0.
    return WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0;
}

bool OxServiceBase::IsInstalled() const
{
    // Checks only that the unit file exists, not whether systemd loaded it.
    return QFileInfo::exists(unitFilePath());
}

// ExecStart carries only the program. The parameters travel in the Environment line, and exec
// reads them back when systemd starts the program with no arguments.
QString OxServiceBase::UnitText(const QString &program, const QStringList &parameters) const
{
    QString text;
    QTextStream stream(&text);
    stream << "[Unit]\n"
           << "Description=" << UnitValue(strDescription) << "\n"
           << "After=network.target\n\n"
           << "[Service]\n"
           << "Type=simple\n"
           << "ExecStart=" << UnitWord(program)
           << "\n"
           // The databases and the settings folder are relative paths.
           << "StateDirectory=" << unitName() << "\n"
           << "StateDirectoryMode=0700\n"
           << "WorkingDirectory=" << STATE_ROOT << unitName() << "\n";
    if (!parameters.isEmpty())
        stream << "Environment=\"" << START_PARAMETERS_VARIABLE << "="
               << UnitValue(parameters.join(QLatin1Char(' '))) << "\"\n";
    stream << "KillSignal=SIGTERM\n"
           << "TimeoutStopSec=90\n"
           << "Restart=on-failure\n"
           << "RestartSec=5\n"
           // Up to 256 clients, a device per box and the databases.
           << "LimitNOFILE=" << UNIT_DESCRIPTOR_LIMIT
           << "\n"
           // Hardening that leaves the raw disks, the state folder and the
           // notification program reachable: no PrivateDevices, and the state
           // folder is the only place the daemon writes.
           << "UMask=0077\n"
           << "NoNewPrivileges=yes\n"
           << "PrivateTmp=yes\n"
           << "ProtectSystem=full\n"
           << "ProtectHome=read-only\n"
           << "ProtectKernelTunables=yes\n"
           << "ProtectKernelModules=yes\n"
           << "ProtectControlGroups=yes\n"
           << "RestrictRealtime=yes\n"
           << "RestrictSUIDSGID=yes\n"
           << "LockPersonality=yes\n\n"
           << "[Install]\n"
           << "WantedBy=multi-user.target\n";
    return text;
}

int OxServiceBase::Install(const QString &program, const QStringList &parameters)
{
    // Every parameter is checked before anything is written, so one bad word leaves the system
    // untouched.
    for (const QString &parameter : parameters) {
        if (!IsPlainWord(parameter)) {
            PrintError(QStringLiteral("The start parameter '%1' holds characters a service "
                                      "unit cannot carry.\n")
                           .arg(parameter));
            return 1;
        }
    }
    const QString path = unitFilePath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    // QSaveFile writes a temporary file and renames it on commit, so a failed write keeps any
    // earlier unit intact.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)
        || file.write(UnitText(program, parameters).toUtf8()) < 0 || !file.commit()) {
        PrintError(QStringLiteral("The service %1 could not be installed: %2\n")
                       .arg(strName, file.errorString()));
        return 1;
    }
    // Reload first so systemd sees the new unit; it is enabled only for AUTO_STARTUP and is never
    // started here.
    if (UseSystemctl()) {
        const QString unit = unitName() + QLatin1String(".service");
        if (!RunSystemctl({ QStringLiteral("daemon-reload") })
            || (iStartupType == AUTO_STARTUP
                && !RunSystemctl({ QStringLiteral("enable"), unit }))) {
            PrintError(
                QStringLiteral("The unit %1 was written, but systemctl failed.\n").arg(path));
            return 1;
        }
    }
    PrintOut(QStringLiteral("The service %1 is installed as %2.\n").arg(strName, path));
    return 0;
}

int OxServiceBase::Uninstall()
{
    if (!IsInstalled()) {
        PrintError(QStringLiteral("The service %1 is not installed.\n").arg(strName));
        return 1;
    }
    const QString unit = unitName() + QLatin1String(".service");
    if (UseSystemctl())
        RunSystemctl({ QStringLiteral("disable"), QStringLiteral("--now"), unit });
    if (!QFile::remove(unitFilePath())) {
        PrintError(QStringLiteral("The service %1 could not be uninstalled.\n").arg(strName));
        return 1;
    }
    if (UseSystemctl())
        RunSystemctl({ QStringLiteral("daemon-reload") });
    PrintOut(QStringLiteral("The service %1 is uninstalled.\n").arg(strName));
    return 0;
}

int OxServiceBase::PrintVersion()
{
    // The description is printed beside the name as the version line.
    PrintOut(QStringLiteral("%1 %2\n").arg(strName, strDescription));
    PrintOut(
        QStringLiteral("The service is %1 and %2.\n")
            .arg(IsInstalled() ? QStringLiteral("installed") : QStringLiteral("not installed"),
                FindRunningPid() > 0 ? QStringLiteral("running") : QStringLiteral("not running")));
    return 0;
}

int OxServiceBase::PrintUsage(const QString &program) const
{
    const QString name = QFileInfo(program).fileName();
    PrintError(
        QStringLiteral("Usage: %1 [-e|-exec [OPTIONS]]\n"
                       "       %1 -i|-install [OPTIONS] | -u|-uninstall | -v|-version\n"
                       "       %1 -t|-terminate | -p|-pause | -r|-resume | -c|-command NUMBER\n"
                       "\n"
                       "  (no word)       run as the service %2 (as systemd starts it)\n"
                       "  -e, -exec       run in the foreground with the OPTIONS that follow\n"
                       "  -i, -install    install and enable the systemd unit %3.service; OPTIONS\n"
                       "                  become the service's start parameters\n"
                       "  -u, -uninstall  disable and remove the unit\n"
                       "  -v, -version    show the service, whether it is installed and running\n"
                       "  -t, -terminate  stop the running service\n"
                       "  -p, -pause      stop accepting new clients\n"
                       "  -r, -resume     accept new clients again\n"
                       "  -c, -command N  send user command N\n"
                       "\n"
                       "OPTIONS: -num-devices-to-scan N, -polling-time MS, -num-skip-cycles N,\n"
                       "         -show-debug, -use-HLBA\n")
            .arg(name, strName, unitName()));
    return 2;
}
