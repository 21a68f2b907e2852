#ifndef SOAKSETTINGS_H
#define SOAKSETTINGS_H

// What the soak runs, how long it waits for each thing, and the names of its
// boxes and drives.

#include "OxCommand.h"
#include "OxPeerThrottle.h"
#include "OxSystem.h"

#include <QString>
#include <QStringList>

#include <algorithm>

namespace SoakTest {

inline const QString DAEMON = QStringLiteral(OX_BINARY_DIR "/daemon/OxDaemon");
inline const QString BOXSIM = QStringLiteral(OX_BINARY_DIR "/HardwareInterface/oxboxsim");
inline const QString PASSWORD = QStringLiteral("soak-password");

// The soak lasts at least SOAK_MS, until MIN_DRIVE_CHANGES drive changes
// were made and until every kind of client met its outcome once, however
// slowly a loaded machine refreshes the boxes and takes connections in; past
// SOAK_MAX_MS it ends anyway and the test fails.
constexpr int SOAK_MS = 30000;
constexpr int MIN_DRIVE_CHANGES = 8;
constexpr int SOAK_MAX_MS = 90000;
constexpr int NUM_BOXES = 4;
constexpr int DRIVES_PER_BOX = 5;
constexpr int NUM_CLIENTS = 50;

// The load run: boxes as many as at a large site, mirrors that fail and are
// rebuilt, a few managers and administrators. It lasts OX_LOAD_SECONDS
// (scripts/tsan.sh makes it longer than the default, which suits the
// sanitised test build).
constexpr int LOAD_BOXES = 20;
constexpr int LOAD_DEFAULT_SECONDS = 20;
// The administrators keep the policy and change the program between none
// and one that does nothing (one started for every event would slow the
// daemon under ThreadSanitizer, whose fork is slow).
constexpr unsigned LOAD_POLICY = OxCommand::REBUILD_IMMEDIATE;
inline const QStringList LOAD_PROGRAMS = { QString(), QStringLiteral("/bin/true") };
// Each read of a rebuild's status moves it on a quarter.
constexpr int LOAD_REBUILD_STEP = 250;

// Bounds of every wait. The daemon listens with a backlog of one, so a
// connect can take several of the kernel's SYN retries (1 s, 3 s, 7 s).
constexpr int CONNECT_MS = 10000;
constexpr int REPLY_MS = 15000;
constexpr int CLOSE_MS = 15000;
// Once a request or a refused sentence is seen delivered to the daemon's
// end, the daemon has this long to answer or close.
constexpr int GRACE_MS = 5000;
// Half the password checks are wrong, all from one address: a check may wait
// its turn behind the failures before it.
constexpr int PASSWORD_TURN_MS = int(OxPeerThrottle::MAX_DELAY_MS);
constexpr int CHANGE_SEEN_MS = 20000;
// From a change of a load run's box until the broadcasts show it (a pull,
// or the mirror whole again on the new drive): a refresh that handles
// twenty boxes' events at once takes long on a busy machine.
constexpr int LOAD_STEP_MS = 90000;
// A failed member may be rebuilt, or its drive read, before a broadcast
// shows it; the pull goes ahead after this long.
constexpr int MEMBER_FAILURE_SEEN_MS = 5000;
constexpr int IDLE_MS = 15000;

// The load run's waits on the daemon. The values above suit a release build;
// a daemon that works more slowly (a sanitised build, a busy machine) gets
// them multiplied by its pace, measured before the load: how long it takes to
// answer a configuration request of the twenty boxes at rest, the median of
// PACE_SAMPLES, against a release build's (0.85 to 1.3 ms on 8 cores, the
// test and the daemon pinned to one; the sanitised test build's there: 5 to
// 10 ms, and the slowest steps of its five-minute runs 60 to 160 s, against
// 17 s). The pace counts from 1 and stops at MAX_PACE, so that a hang still
// fails.
constexpr int PACE_SAMPLES = 21;
constexpr int RELEASE_CONFIG_REPLY_US = 1000;
constexpr double MAX_PACE = 5.0;

struct PacedBounds
{
    double dPace = 1.0;
    int iStepMs = LOAD_STEP_MS;
    int iMemberFailureSeenMs = MEMBER_FAILURE_SEEN_MS;
    int iReplyMs = REPLY_MS;
    int iGraceMs = GRACE_MS;

    static PacedBounds ForPace(double dMeasured)
    {
        PacedBounds bounds;
        bounds.dPace = std::clamp(dMeasured, 1.0, MAX_PACE);
        bounds.iStepMs = int(LOAD_STEP_MS * bounds.dPace);
        bounds.iMemberFailureSeenMs = int(MEMBER_FAILURE_SEEN_MS * bounds.dPace);
        bounds.iReplyMs = int(REPLY_MS * bounds.dPace);
        bounds.iGraceMs = int(GRACE_MS * bounds.dPace);
        return bounds;
    }
    // Until a client's round under way has ended.
    constexpr int RoundMs() const
    {
        return CONNECT_MS + iReplyMs + iGraceMs + PASSWORD_TURN_MS + 5000;
    }
    // Until a box's turn under way has ended: a member failure, a pull and an
    // insert seen.
    constexpr int TurnMs() const { return iMemberFailureSeenMs + 2 * iStepMs; }
};

constexpr int DRAIN_MS = PacedBounds().RoundMs();
constexpr int REQUESTS_PER_CONNECTION = 3;

inline QString BoxSerial(int iBox)
{
    return QStringLiteral("SOAKBOX") + QString::number(iBox);
}

inline QString DriveSerial(int iBox, int iSlot)
{
    // As JbodSpec names them.
    return BoxSerial(iBox) + QLatin1Char('-') + QString::number(iSlot);
}

inline int BoxCount(const OxCommand *pCommand)
{
    const auto *pSystem = dynamic_cast<const OxSystem *>(pCommand->GetObject());
    return pSystem ? int(pSystem->GetNumBoxes()) : -1;
}

} // namespace SoakTest

#endif // SOAKSETTINGS_H
