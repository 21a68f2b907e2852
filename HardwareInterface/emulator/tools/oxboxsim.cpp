// oxboxsim: creates emulated Drell 8810 boxes and changes them while a
// daemon runs. This file only reads the command line; the work is done by
// the emulator's classes.

#include "EmulatedBoxSpec.h"
#include "EmulatedBoxState.h"
#include "EmulatedChip.h"
#include "EmulatedStateFile.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <QTextStream>

namespace {

// Exit statuses as the usage text states them: 0 when the command was done, 1 when the box could
// not be read or changed, 2 for any usage error; main returns whichever the handler gives.
const int EXIT_OK = 0;
const int EXIT_FAILED = 1;
const int EXIT_USAGE = 2;

// Printed whole both for --help and after every usage error; the raw string keeps its line breaks
// as written.
const char USAGE[] = R"(Usage: oxboxsim COMMAND FILE [ARGUMENTS] [OPTIONS]
Creates and changes emulated Drell 8810 boxes. FILE is the box's state file;
the daemon finds it as device n when it is DIR/box<n>.img and the device
pattern is emu:DIR.

Commands:
  create FILE [--drives N] [--capacity C[,C...]] [--serial S[,S...]]
         [--model M[,M...]] [--drive-firmware F] [--box-serial S]
         [--bank0 V] [--bank1 V] [--revision CODE] [--layout none|jbod|mirror]
         [--hot-spare SLOT] [--temperature DEG] [--listen LOCATIONS] [--force]
      Makes a box with N drives (default 4) in slots 0 to N-1.
  list FILE
      Shows the box: drives, map table, environment, rebuild, counters.
  pull FILE SLOT [--after-read]
  insert FILE SLOT [--serial S] [--model M] [--capacity C]
         [--drive-firmware F] [--not-ready] [--no-strings]
      Without --serial the drive last pulled from the slot goes back in.
      A drive inserted --not-ready comes on line with a mount command.
      With --no-strings its serial number and model read blank, as those
      of a drive the chip has not identified yet (its capacity stays).
  replace FILE SLOT --serial S [--model M] [--capacity C]
          [--drive-firmware F] [--not-ready]
  fail-member FILE SLOT [--entry N] [--after-read]
      Marks the slot's members of mirrored volumes failed.
      With --after-read a pull or a member failure waits until the host
      next reads the box as a daemon's refresh does (the drives, then the
      map table): it falls between what the host read and what it writes
      next.
  env FILE [--temperature DEG] [--system-fan ok|slow|N] [--psu-fan ok|slow|N]
           [--valid | --invalid]
  rebuild FILE [--advance PERCENT | --complete | --stop | --fail CODE]
               [--step PERMILLE]
      --step sets how far each rebuild-status read moves a copy on
      (thousandths of it; 0: only --advance does).
  fail-next FILE N [--changes]
      Makes the next N reads or writes of the box's disk fail; with
      --changes only the next N commands that would change the chip fail,
      and it can still be read.
  listen FILE LOCATIONS
      Where the chip answers: a comma-separated list of normal, hlba48,
      hlba28, or all.
  peek FILE SPACE ADDRESS LENGTH
      Shows chip memory (space 0, 1, 8 or 16).
  log FILE [--lines N]
      Shows the last commands the chip received.

Capacities are sectors, or GB with a G suffix (1G = 2097152 sectors).
Exit status: 0 done, 1 the box could not be read or changed, 2 bad usage.
)";

// What one command accepts: valueOptions take a value, either inline as --name=value or as the
// next word; flagOptions take none and are refused when written with '='.
struct Syntax
{
    // Counts FILE, so every command needs at least one positional word and Path() can always take
    // the first; peek, for example, needs four: FILE SPACE ADDRESS LENGTH.
    int iPositional; // after the command, FILE included
    QSet<QString> valueOptions;
    QSet<QString> flagOptions;
};

// Built once, on the first call, and shared by Parse; a command missing here is an unknown command
// however Tool::Run would handle it.
const QMap<QString, Syntax> &Commands()
{
    static const QMap<QString, Syntax> commands = {
        { QStringLiteral("create"),
            { 1,
                { QStringLiteral("drives"), QStringLiteral("capacity"), QStringLiteral("serial"),
                    QStringLiteral("model"), QStringLiteral("drive-firmware"),
                    QStringLiteral("box-serial"), QStringLiteral("bank0"), QStringLiteral("bank1"),
                    QStringLiteral("revision"), QStringLiteral("layout"),
                    QStringLiteral("hot-spare"), QStringLiteral("temperature"),
                    QStringLiteral("listen") },
                { QStringLiteral("force") } } },
        { QStringLiteral("list"), { 1, {}, {} } },
        { QStringLiteral("pull"), { 2, {}, { QStringLiteral("after-read") } } },
        { QStringLiteral("insert"),
            { 2,
                { QStringLiteral("serial"), QStringLiteral("model"), QStringLiteral("capacity"),
                    QStringLiteral("drive-firmware") },
                { QStringLiteral("not-ready"), QStringLiteral("no-strings") } } },
        { QStringLiteral("replace"),
            { 2,
                { QStringLiteral("serial"), QStringLiteral("model"), QStringLiteral("capacity"),
                    QStringLiteral("drive-firmware") },
                { QStringLiteral("not-ready") } } },
        { QStringLiteral("fail-member"),
            { 2, { QStringLiteral("entry") }, { QStringLiteral("after-read") } } },
        { QStringLiteral("env"),
            { 1,
                { QStringLiteral("temperature"), QStringLiteral("system-fan"),
                    QStringLiteral("psu-fan") },
                { QStringLiteral("valid"), QStringLiteral("invalid") } } },
        { QStringLiteral("rebuild"),
            { 1, { QStringLiteral("advance"), QStringLiteral("fail"), QStringLiteral("step") },
                { QStringLiteral("complete"), QStringLiteral("stop") } } },
        { QStringLiteral("fail-next"), { 2, {}, { QStringLiteral("changes") } } },
        { QStringLiteral("listen"), { 2, {}, {} } },
        { QStringLiteral("peek"), { 4, {}, {} } },
        { QStringLiteral("log"), { 1, { QStringLiteral("lines") }, {} } },
    };
    return commands;
}

// Reads the words of one command line; the first wrong word makes the
// whole line a usage error, reported with the usage text.
class CommandLine
{
public:
    // Returns false on the first wrong word and records why; the caller can ignore the result,
    // since Tool::Run checks IsValid.
    bool Parse(const QStringList &words);
    bool IsValid() const { return strError.isEmpty(); }
    QString GetError() const { return strError; }
    // Only the first message is kept, so checks that run on after a failure cannot hide the reason
    // the user sees first.
    void Fail(const QString &message)
    {
        if (strError.isEmpty())
            strError = message;
    }

    const QString &GetCommand() const { return strCommand; }
    const QStringList &GetPositional() const { return positional; }
    // True for both kinds of option, so the same call tells whether a value option or a flag was
    // given.
    bool Has(const char *name) const
    {
        return options.contains(QLatin1String(name)) || flags.contains(QLatin1String(name));
    }
    // A repeated value option keeps only its last value, since Parse inserts over the earlier one.
    QString Value(const char *name, const QString &fallback = QString()) const
    {
        return options.value(QLatin1String(name), fallback);
    }
    bool HasNoOptions() const { return options.isEmpty() && flags.isEmpty(); }

    qint64 Integer(const QString &text, qint64 minimum, qint64 maximum, const QString &what);
    // Slots run from 0 to NUM_SLOTS - 1; a bad slot fails the line and yields 0, which is used
    // only until the caller checks IsValid.
    int Slot(const QString &text)
    {
        return int(Integer(text, 0, EmulatedChip::NUM_SLOTS - 1, QStringLiteral("slot")));
    }
    quint64 Capacity(const QString &text);
    quint8 Fan(const QString &text, quint8 ok, quint8 slow);
    quint32 ListenMask(const QString &text);
    QStringList PerDrive(const QString &text, int drives, const QString &what);

private:
    QString strError;
    QString strCommand;
    QStringList positional;
    QMap<QString, QString> options;
    QSet<QString> flags;
};

// Words without a leading "--" are positional in the order given, so options may stand anywhere; a
// negative number is taken as an option's value only when it follows that option.
bool CommandLine::Parse(const QStringList &words)
{
    strCommand = words.value(0);
    const auto command = Commands().constFind(strCommand);
    if (command == Commands().constEnd()) {
        Fail(QStringLiteral("unknown command \"%1\"").arg(strCommand));
        return false;
    }
    for (int i = 1; i < words.size(); ++i) {
        const QString &word = words[i];
        if (!word.startsWith(QLatin1String("--"))) {
            positional << word;
            continue;
        }
        // "--layout=mirror" splits at the first '=' into name "layout" and value "mirror"; a later
        // '=' stays in the value.
        QString name = word.mid(2);
        QString value;
        const int equals = name.indexOf(QLatin1Char('='));
        const bool bInline = equals >= 0;
        if (bInline) {
            value = name.mid(equals + 1);
            name.truncate(equals);
        }
        // A flag written with a value falls through to the value-option check, and as flag names
        // are not value names it ends as an unknown option.
        if (command->flagOptions.contains(name) && !bInline) {
            flags.insert(name);
        } else if (command->valueOptions.contains(name)) {
            // An option needing a value at the very end of the line has nothing to take, so the
            // line fails rather than reading past the words.
            if (!bInline && i + 1 >= words.size()) {
                Fail(QStringLiteral("--%1 needs a value").arg(name));
                return false;
            }
            options.insert(name, bInline ? value : words[++i]);
        } else {
            Fail(QStringLiteral("unknown option \"%1\" for %2").arg(word, strCommand));
            return false;
        }
    }
    // The count is checked only after all words are read, so an unknown option is reported before
    // a wrong number of arguments.
    if (positional.size() != command->iPositional) {
        Fail(QStringLiteral("%1 takes %2 argument(s)").arg(strCommand).arg(command->iPositional));
        return false;
    }
    return true;
}

// Accepts decimal or "0x"-prefixed hex in either case: "0x1F" gives 31. A failure returns minimum,
// so the caller always gets a value inside the range while the recorded error still stops the
// command.
qint64 CommandLine::Integer(
    const QString &text, qint64 minimum, qint64 maximum, const QString &what)
{
    bool bOk = false;
    const qint64 value = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)
        ? text.mid(2).toLongLong(&bOk, 16)
        : text.toLongLong(&bOk, 10);
    if (!bOk || value < minimum || value > maximum) {
        Fail(QStringLiteral("bad %1 \"%2\" (%3 to %4)").arg(what, text).arg(minimum).arg(maximum));
        return minimum;
    }
    return value;
}

// The value is sectors, or GB with a G or GB suffix in either case; "160G" gives 160 * 2097152 =
// 335544320 sectors.
quint64 CommandLine::Capacity(const QString &text)
{
    static const QRegularExpression pattern(
        QStringLiteral("^(\\d+)(G|GB)?$"), QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(text);
    bool bOk = false;
    const quint64 value = match.hasMatch() ? match.captured(1).toULongLong(&bOk) : 0;
    const bool bGB = match.hasMatch() && !match.captured(2).isEmpty();
    // Both limits keep the result under 2^48 sectors: a GB count below 2^27 times 2^21 sectors per
    // GB stays below 2^48.
    const quint64 limit = bGB ? (quint64(1) << 27) : (quint64(1) << 48);
    // Zero, a value too large to parse, or anything with other characters is refused; 1 is
    // returned then so callers still hold a nonzero capacity until IsValid is checked.
    if (!bOk || value == 0 || value >= limit) {
        Fail(QStringLiteral("bad capacity \"%1\"").arg(text));
        return 1;
    }
    return bGB ? value * 2097152 : value;
}

// The words ok and slow map to the readings the caller passes, which differ for each fan; anything
// else must be a raw reading from 0 to 255.
quint8 CommandLine::Fan(const QString &text, quint8 ok, quint8 slow)
{
    if (text == QLatin1String("ok"))
        return ok;
    if (text == QLatin1String("slow"))
        return slow;
    return quint8(Integer(text, 0, 255, QStringLiteral("fan reading")));
}

quint32 CommandLine::ListenMask(const QString &text)
{
    quint32 mask = 0;
    // Empty items are skipped, so "normal,,hlba48" is accepted; each unknown word fails the line,
    // but the mask still collects the known ones.
    for (const QString &word : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        if (word == QLatin1String("normal"))
            mask |= EmulatedChip::LISTEN_NORMAL;
        else if (word == QLatin1String("hlba48"))
            mask |= EmulatedChip::LISTEN_HLBA48;
        else if (word == QLatin1String("hlba28"))
            mask |= EmulatedChip::LISTEN_HLBA28;
        else if (word == QLatin1String("all"))
            mask |= EmulatedChip::LISTEN_ALL;
        else
            Fail(QStringLiteral("bad listening location \"%1\"").arg(word));
    }
    // An empty text, or one of commas only, leaves the mask at zero and fails, so the chip is
    // never set to answer nowhere.
    if (mask == 0)
        Fail(QStringLiteral("no listening location given"));
    return mask;
}

// Comma-separated per-drive values; a single value serves every drive.
QStringList CommandLine::PerDrive(const QString &text, int drives, const QString &what)
{
    // With drives 4, "80G" becomes four times "80G", "80G,80G,160G,160G" is taken as it stands,
    // and "80G,160G" fails.
    const QStringList values = text.split(QLatin1Char(','));
    if (values.size() == 1)
        return QStringList(QList<QString>(drives, values.first()));
    if (values.size() != drives) {
        Fail(QStringLiteral("--%1 needs one value or %2").arg(what).arg(drives));
        // Even on failure the list has one value per drive, so the caller's loop over slots reads
        // a value for every slot.
        return QStringList(QList<QString>(drives, values.first()));
    }
    return values;
}

// box12.img gives "EMU00012": the number from the file name, kept to five digits by the modulo and
// zero-padded; other names use a hash of the absolute path instead.
QString DefaultBoxSerial(const QString &path)
{
    static const QRegularExpression boxName(QStringLiteral("box(\\d+)\\.img$"));
    const QRegularExpressionMatch match = boxName.match(QFileInfo(path).fileName());
    const uint number = match.hasMatch() ? match.captured(1).toUInt() % 100000
                                         : uint(qHash(QFileInfo(path).absoluteFilePath()) % 100000);
    return QStringLiteral("EMU%1").arg(number, 5, 10, QLatin1Char('0'));
}

class Tool
{
public:
    // Keeps references only; line, out and err must outlive the Tool, as they do in main.
    Tool(CommandLine &line, QTextStream &out, QTextStream &err)
        : line(line)
        , out(out)
        , err(err)
    {
    }
    int Run();

private:
    // Writes the line's first error and the usage text to err; returns EXIT_USAGE.
    int Usage();
    int Failed(const QString &message);
    int Create();
    int List();
    int Log();
    int Peek();
    int Pull();
    int Insert(bool bReplace);
    int FailMember();
    int Environment();
    int Rebuild();
    int FailNext();
    int Listen();
    // One transaction on the box: the edit returns an empty text on success
    // and the reason otherwise (nothing is stored then).
    int Edit(const std::function<QString(EmulatedBoxState &)> &edit);
    EmulatedDrive DriveFromOptions(const EmulatedDrive &base);
    // Safe to call for every command because Parse demanded at least one positional word, FILE
    // being the first.
    const QString &Path() const { return line.GetPositional().first(); }
    // Index 0 is FILE, so a command's own arguments start at 1.
    const QString &Argument(int index) const { return line.GetPositional().at(index); }

    // Not const: handlers check arguments and options through it, and each check may record a
    // failure.
    CommandLine &line;
    QTextStream &out;
    QTextStream &err;
};

// A line that failed to parse never reaches a handler.
int Tool::Run()
{
    if (!line.IsValid())
        return Usage();
    using Handler = int (Tool::*)();
    static const QMap<QString, Handler> handlers = {
        { QStringLiteral("create"), &Tool::Create },
        { QStringLiteral("list"), &Tool::List },
        { QStringLiteral("log"), &Tool::Log },
        { QStringLiteral("peek"), &Tool::Peek },
        { QStringLiteral("pull"), &Tool::Pull },
        { QStringLiteral("fail-member"), &Tool::FailMember },
        { QStringLiteral("env"), &Tool::Environment },
        { QStringLiteral("rebuild"), &Tool::Rebuild },
        { QStringLiteral("fail-next"), &Tool::FailNext },
        { QStringLiteral("listen"), &Tool::Listen },
    };
    // insert and replace share one handler told apart by a flag, so they stay out of the map.
    if (line.GetCommand() == QLatin1String("insert"))
        return Insert(false);
    if (line.GetCommand() == QLatin1String("replace"))
        return Insert(true);
    // value() yields a null member pointer for a name not in the map, which then gets the usage
    // text.
    const Handler handler = handlers.value(line.GetCommand());
    return handler ? (this->*handler)() : Usage();
}

int Tool::Usage()
{
    err << "oxboxsim: " << line.GetError() << "\n\n" << USAGE;
    return EXIT_USAGE;
}

int Tool::Failed(const QString &message)
{
    err << "oxboxsim: " << message << "\n";
    return EXIT_FAILED;
}

// Every option is checked and the whole spec built before any file is touched, so a usage error
// leaves an existing box as it was.
int Tool::Create()
{
    const QString path = Path();
    EmulatedBoxSpec spec;
    const int drives = int(line.Integer(line.Value("drives", QStringLiteral("4")), 0,
        EmulatedChip::NUM_SLOTS, QStringLiteral("drive count")));
    // The box serial is settled before the drive serials because each default drive serial is
    // built from it.
    spec.strBoxSerialNumber = line.Value("box-serial", DefaultBoxSerial(path));
    const QStringList capacities = line.PerDrive(
        line.Value("capacity", QStringLiteral("160G")), drives, QStringLiteral("capacity"));
    QStringList serials;
    // Default drive serials are the box serial plus the slot: box serial EMU00012 gives
    // EMU00012-D0 to EMU00012-D3 for four drives.
    for (int slot = 0; slot < drives; ++slot)
        serials << QStringLiteral("%1-D%2").arg(spec.strBoxSerialNumber).arg(slot);
    if (line.Has("serial"))
        serials = line.PerDrive(line.Value("serial"), drives, QStringLiteral("serial"));
    const QStringList models
        = line.PerDrive(line.Value("model", QStringLiteral("Drell Emulated Disk")), drives,
            QStringLiteral("model"));
    // Only slots 0 to drives - 1 are filled; the remaining slots keep what the spec's defaults
    // give them.
    for (int slot = 0; slot < drives; ++slot) {
        EmulatedDrive &drive = spec.aDrives[slot];
        drive.bPluggedIn = true;
        drive.uiCapacity = line.Capacity(capacities.value(slot));
        drive.strSerialNumber = serials.value(slot);
        drive.strModelName = models.value(slot);
        drive.strFirmware = line.Value("drive-firmware", QStringLiteral("EMU1.0"));
    }
    spec.strBank0Version = line.Value("bank0", spec.strBank0Version);
    spec.strBank1Version = line.Value("bank1", spec.strBank1Version);
    if (line.Has("revision"))
        spec.ucChipRevision
            = quint8(line.Integer(line.Value("revision"), 0, 255, QStringLiteral("revision")));
    const QString layout = line.Value("layout", QStringLiteral("none"));
    if (layout == QLatin1String("jbod"))
        spec.eLayout = EmulatedBoxSpec::LAYOUT_JBOD;
    else if (layout == QLatin1String("mirror"))
        spec.eLayout = EmulatedBoxSpec::LAYOUT_MIRROR;
    else if (layout != QLatin1String("none"))
        line.Fail(QStringLiteral("bad layout \"%1\"").arg(layout));
    if (line.Has("hot-spare"))
        spec.iHotSpareSlot = line.Slot(line.Value("hot-spare"));
    if (line.Has("temperature"))
        spec.iTemperature = int(
            line.Integer(line.Value("temperature"), -107, 107, QStringLiteral("temperature")));
    if (line.Has("listen"))
        spec.uiListenMask = line.ListenMask(line.Value("listen"));
    // Errors from all the checks above, including bad capacities and an unknown layout, are caught
    // here at once.
    if (!line.IsValid())
        return Usage();

    EmulatedBoxState state;
    QString error;
    // The chip builds its own state from the spec, and a spec it refuses is a failure of the box
    // (exit 1), not a usage error.
    if (!state.GetChip().Build(spec, &error))
        return Failed(error);
    // --force lets Create replace an existing file; without it the existing file is kept.
    if (!EmulatedStateFile::Create(path, state, line.Has("force"), &error))
        return Failed(error);
    out << "created " << path << " (box " << state.GetChip().GetBoxSerialNumber() << ", " << drives
        << " drives)\n";
    return EXIT_OK;
}

// Only reads the box; nothing is stored.
int Tool::List()
{
    EmulatedBoxState state;
    QString error;
    if (!EmulatedStateFile::Load(Path(), state, &error))
        return Failed(error);
    for (const QString &text : state.Describe())
        out << text << "\n";
    return EXIT_OK;
}

int Tool::Log()
{
    // The default and the upper bound both equal LOG_KEEP_LINES, so the default shows every kept
    // line.
    const int count = int(line.Integer(line.Value("lines", QStringLiteral("1000")), 1,
        EmulatedStateFile::LOG_KEEP_LINES, QStringLiteral("count")));
    if (!line.IsValid())
        return Usage();
    // A missing box file is reported as such before its log is looked for.
    if (!QFileInfo::exists(Path()))
        return Failed(Path() + QStringLiteral(": no such box file"));
    for (const QString &text : EmulatedStateFile::ReadLog(Path(), count))
        out << text << "\n";
    return EXIT_OK;
}

// The space is only checked to be a byte here; which spaces hold memory is left to ReadMemory.
int Tool::Peek()
{
    const int space = int(line.Integer(Argument(1), 0, 255, QStringLiteral("space")));
    const quint32 address
        = quint32(line.Integer(Argument(2), 0, 0xFFFF, QStringLiteral("address")));
    const int length = int(line.Integer(Argument(3), 1, 4096, QStringLiteral("length")));
    if (!line.IsValid())
        return Usage();
    EmulatedBoxState state;
    QString error;
    if (!EmulatedStateFile::Load(Path(), state, &error))
        return Failed(error);
    const QByteArray bytes = state.GetChip().ReadMemory(space, address, length);
    // Prints sixteen bytes per row, as many as ReadMemory returned; a short last row is printed as
    // it is.
    for (int row = 0; row < bytes.size(); row += 16) {
        // Row labels wrap inside 16 bits: address 0xFFF8 with length 32 gives rows labelled 0xfff8
        // and 0x0008.
        out << QStringLiteral("0x%1:").arg((address + row) & 0xFFFF, 4, 16, QLatin1Char('0'));
        for (int i = row; i < qMin(row + 16, int(bytes.size())); ++i)
            out << QStringLiteral(" %1").arg(uchar(bytes[i]), 2, 16, QLatin1Char('0'));
        out << "\n";
    }
    return EXIT_OK;
}

// Wraps a tool edit into a Transaction: an empty text means changed and logged, a reason means no
// change, so nothing is stored and the reason becomes the failure.
int Tool::Edit(const std::function<QString(EmulatedBoxState &)> &edit)
{
    QString failure;
    QString error;
    // All arguments after the program name, so the log shows the command as typed, for example
    // "oxboxsim pull DIR/box0.img 2".
    const QString command = QCoreApplication::arguments().mid(1).join(QLatin1Char(' '));
    const bool bDone = EmulatedStateFile::Update(
        Path(),
        [&](EmulatedBoxState &state, QStringList &log) {
            // failure is set again on each run, so when the edit runs again on a box changed by
            // another process, the last run decides.
            failure = edit(state);
            if (!failure.isEmpty())
                return false;
            log << QStringLiteral("oxboxsim ") + command;
            return true;
        },
        &error);
    // A file that cannot be read or stored is reported first; only then is an edit's own refusal.
    if (!bDone)
        return Failed(error);
    if (!failure.isEmpty())
        return Failed(failure);
    return EXIT_OK;
}

int Tool::Pull()
{
    // Argument(1) is the SLOT after FILE.
    const int slot = line.Slot(Argument(1));
    if (!line.IsValid())
        return Usage();
    const bool bAfterRead = line.Has("after-read");
    // An empty slot is refused inside the transaction, on the state as it is then, not on an
    // earlier read.
    return Edit([slot, bAfterRead](EmulatedBoxState &state) {
        EmulatedChip &chip = state.GetChip();
        if (!chip.GetDrive(slot).bPluggedIn)
            return QStringLiteral("slot %1 is empty").arg(slot);
        if (bAfterRead)
            chip.ArmAfterMapRead(EmulatedChip::ARMED_PULL, slot);
        else
            chip.PullDrive(slot);
        return QString();
    });
}

// Starts from base so every field the user leaves alone carries over; model, firmware and capacity
// get their defaults only when neither option nor base supplies one.
EmulatedDrive Tool::DriveFromOptions(const EmulatedDrive &base)
{
    EmulatedDrive drive = base;
    drive.bPluggedIn = true;
    drive.bReady = !line.Has("not-ready");
    drive.uiMountCount = 0;
    drive.strSerialNumber = line.Value("serial", drive.strSerialNumber);
    if (line.Has("model") || drive.strModelName.isEmpty())
        drive.strModelName = line.Value("model", QStringLiteral("Drell Emulated Disk"));
    if (line.Has("drive-firmware") || drive.strFirmware.isEmpty())
        drive.strFirmware = line.Value("drive-firmware", QStringLiteral("EMU1.0"));
    if (line.Has("capacity") || drive.uiCapacity == 0)
        drive.uiCapacity = line.Capacity(line.Value("capacity", QStringLiteral("160G")));
    // Clears serial and model after the options, so the drive reads blank strings while its
    // capacity, taken as above, stays.
    if (line.Has("no-strings")) {
        drive.strSerialNumber.clear();
        drive.strModelName.clear();
    }
    return drive;
}

// Insert: without --serial the drive last pulled from the slot goes back.
// Replace: the slot's drive (if any) goes and a new one comes in at once.
int Tool::Insert(bool bReplace)
{
    const int slot = line.Slot(Argument(1));
    if (bReplace && !line.Has("serial"))
        line.Fail(QStringLiteral("replace needs --serial"));
    if (line.Has("no-strings") && (line.Has("serial") || line.Has("model")))
        line.Fail(QStringLiteral("--no-strings leaves no room for --serial or --model"));
    // Run once on a blank drive only for its checks, such as a bad --capacity, so they count as
    // usage errors before the box is opened; the drive it returns is dropped.
    DriveFromOptions(EmulatedDrive()); // checks the options before anything is read
    if (!line.IsValid())
        return Usage();
    // Captures this because the options are read again inside the edit; Edit runs the transaction
    // before returning, so the Tool is still alive.
    return Edit([this, slot, bReplace](EmulatedBoxState &state) {
        EmulatedChip &chip = state.GetChip();
        // For replace, or an insert into a full slot, this is the drive now in the slot; otherwise
        // it is the one last pulled from it.
        const EmulatedDrive previous
            = chip.GetDrive(slot).bPluggedIn ? chip.GetDrive(slot) : chip.GetLastPulledDrive(slot);
        // Without --serial or --no-strings the new drive takes its identity from previous, so a
        // slot with no such drive record is refused.
        if (!line.Has("serial") && !line.Has("no-strings") && !previous.bPluggedIn)
            return QStringLiteral("no drive was pulled from slot %1; give --serial").arg(slot);
        const EmulatedDrive drive = DriveFromOptions(previous);
        const bool bDone
            = bReplace ? chip.ReplaceDrive(slot, drive) : chip.InsertDrive(slot, drive);
        // A false result from either chip call is reported as a full slot, the one refusal this
        // tool gives for it.
        return bDone ? QString() : QStringLiteral("slot %1 already holds a drive").arg(slot);
    });
}

int Tool::FailMember()
{
    const int slot = line.Slot(Argument(1));
    // -1 stands for no --entry; it is passed on to the chip as it stands.
    const int entry = line.Has("entry") ? int(line.Integer(line.Value("entry"), 0,
                          EmulatedChip::MAP_ENTRIES - 1, QStringLiteral("entry")))
                                        : -1;
    if (!line.IsValid())
        return Usage();
    const bool bAfterRead = line.Has("after-read");
    return Edit([slot, entry, bAfterRead](EmulatedBoxState &state) {
        EmulatedChip &chip = state.GetChip();
        // Whether the slot has such a member is told on a copy, so that an
        // armed failure is refused now rather than striking nothing later.
        EmulatedChip trial = chip;
        // The member failure runs on a copy first: zero members struck means the command is
        // refused, and an armed failure is not left waiting to strike nothing.
        if (trial.FailMirrorMember(slot, entry) == 0)
            return QStringLiteral("no mirrored volume has a member on slot %1").arg(slot);
        if (bAfterRead)
            chip.ArmAfterMapRead(EmulatedChip::ARMED_FAIL_MEMBER, slot, entry);
        else
            chip = trial;
        return QString();
    });
}

int Tool::Environment()
{
    // env with no option would store an unchanged box, so it is a usage error.
    if (line.HasNoOptions())
        line.Fail(QStringLiteral("env needs at least one option"));
    if (line.Has("valid") && line.Has("invalid"))
        line.Fail(QStringLiteral("--valid and --invalid exclude each other"));
    const bool bTemperature = line.Has("temperature");
    // temperature is 0 when not given, but it is only used under bTemperature.
    const int temperature = bTemperature
        ? int(line.Integer(line.Value("temperature"), -107, 107, QStringLiteral("temperature")))
        : 0;
    // -1 marks a fan left alone; the edit then writes that fan's current reading back.
    const int systemFan
        = line.Has("system-fan") ? line.Fan(line.Value("system-fan"), 150, 240) : -1;
    const int powerSupplyFan = line.Has("psu-fan") ? line.Fan(line.Value("psu-fan"), 120, 200) : -1;
    const bool bSetValidity = line.Has("valid") || line.Has("invalid");
    const bool bValid = line.Has("valid");
    if (!line.IsValid())
        return Usage();
    return Edit([=](EmulatedBoxState &state) {
        EmulatedChip &chip = state.GetChip();
        if (bTemperature)
            chip.SetTemperature(temperature);
        const EmulatedChip::Environment now = chip.GetEnvironment();
        // SetFanReadings takes both fans at once, so the fan not given keeps the reading read just
        // before.
        chip.SetFanReadings(systemFan >= 0 ? quint8(systemFan) : now.ucSystemFan,
            powerSupplyFan >= 0 ? quint8(powerSupplyFan) : now.ucPowerSupplyFan);
        if (bSetValidity)
            chip.SetEnvironmentValid(bValid);
        return QString();
    });
}

int Tool::Rebuild()
{
    const int actions = int(line.Has("advance")) + int(line.Has("complete")) + int(line.Has("stop"))
        + int(line.Has("fail"));
    // At most one action; --step may stand alone or go with one action.
    if (actions > 1 || (actions == 0 && !line.Has("step")))
        line.Fail(QStringLiteral("rebuild takes one of --advance, --complete, --stop and --fail, "
                                 "or --step"));
    const int step = line.Has("step")
        ? int(line.Integer(line.Value("step"), 0, 1000, QStringLiteral("step")))
        : -1;
    // The percentage is turned into thousandths for the chip: --advance 25 becomes 250.
    const int advance = line.Has("advance")
        ? int(line.Integer(line.Value("advance"), 1, 100, QStringLiteral("percentage")))
        : 0;
    // Statuses start at 2.
    const int failure = line.Has("fail")
        ? int(line.Integer(line.Value("fail"), 2, 255, QStringLiteral("status")))
        : -1;
    const bool bComplete = line.Has("complete");
    const bool bStop = line.Has("stop");
    if (!line.IsValid())
        return Usage();
    return Edit([=](EmulatedBoxState &state) {
        EmulatedChip &chip = state.GetChip();
        // The step is set before the action, so an action and --step on one line see the new step.
        if (step >= 0)
            chip.SetRebuildStep(step);
        bool bDone = true;
        if (advance > 0)
            bDone = chip.AdvanceRebuild(advance * 10);
        else if (bComplete)
            bDone = chip.CompleteRebuild();
        else if (bStop)
            bDone = chip.EndRebuild(EmulatedChip::REBUILD_STOPPED);
        else if (failure >= 0)
            bDone = chip.EndRebuild(quint8(failure));
        // A step-only command always succeeds: bDone stays true when no action was given.
        return bDone ? QString() : QStringLiteral("no rebuild is running");
    });
}

int Tool::FailNext()
{
    // The count is taken as is, from 0 to 1000000; --changes picks which counter it sets.
    const quint32 count = quint32(line.Integer(Argument(1), 0, 1000000, QStringLiteral("count")));
    if (!line.IsValid())
        return Usage();
    const bool bChanges = line.Has("changes");
    return Edit([count, bChanges](EmulatedBoxState &state) {
        if (bChanges)
            state.SetFailNextChanges(count);
        else
            state.SetFailNextTransfers(count);
        return QString();
    });
}

int Tool::Listen()
{
    // An empty or wrong listening list is a usage error before the box is opened.
    const quint32 mask = line.ListenMask(Argument(1));
    if (!line.IsValid())
        return Usage();
    return Edit([mask](EmulatedBoxState &state) {
        state.GetChip().SetListenMask(mask);
        return QString();
    });
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    // The words after the program name; the first should be the command.
    const QStringList words = application.arguments().mid(1);
    const QString first = words.value(0);
    // Help is looked for only as the first word, before parsing, so it is never reported as an
    // unknown command.
    if (first == QLatin1String("--help") || first == QLatin1String("-h")
        || first == QLatin1String("help")) {
        out << USAGE;
        return EXIT_OK;
    }
    CommandLine line;
    // Either way, any error stays in line and Tool::Run turns it into the usage text and exit
    // status 2.
    if (words.isEmpty())
        line.Fail(QStringLiteral("no command given"));
    else
        line.Parse(words);
    Tool tool(line, out, err);
    return tool.Run();
}
