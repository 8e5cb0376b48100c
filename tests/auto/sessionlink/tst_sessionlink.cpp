// SPDX-License-Identifier: MIT
// What a session tells its link, whatever the link's kind: the END and
// termination settings with every read and write, its attributes by the
// link's own table, and its outermost exclusive lock, which the link may
// refuse. A link of this test's own stands in for an instrument.
#include "instrumentsession.h"
#include "sharedport.h"

#include <QtTest>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

using visacomm::visa::Deadline;
using visacomm::visa::EndSettings;
using visacomm::visa::InstrumentSession;
using visacomm::visa::Link;
using visacomm::visa::LinkAttribute;
using visacomm::visa::LinkResource;
using visacomm::visa::Output;
using visacomm::visa::SharedPort;

namespace {

// What the session asked of the link.
struct Heard
{
    // Goes up on each call to the link, whatever it answers, so a refused lock counts here as
    // well.
    int lockAcquired = 0;
    int lockReleased = 0;
    // Gets and sets share this one count, so a count that stays still shows that neither reached
    // the link.
    int attributeCalls = 0;
    bool closed = false;
    EndSettings writeEnds;
    EndSettings readEnds;
    // Read afresh at each lockAcquired(), so a test can have the link refuse one lock and grant
    // the next.
    ViStatus lockAnswer = VI_SUCCESS;
    // Run as the link lets its lock go, before it has.
    std::function<void()> whileReleasing;
};

// One attribute of its own, which takes the port's turn to set.
constexpr LinkAttribute OwnAttributes[] = {{VI_ATTR_TCPIP_KEEPALIVE, true}};

// Does no I/O and keeps nothing itself: what the session passes in goes to the test's Heard, where
// it can still be read once the session has closed the link.
class RecordingLink final : public Link
{
public:
    // The 1 is the number of rows in OwnAttributes and has to grow with that table.
    RecordingLink(Heard &heard, LinkResource resource)
        : Link(std::move(resource), OwnAttributes, 1)
        , m_heard(heard)
    {
    }
    // Reports the whole count as sent, so the session sees a complete write.
    ViStatus write(const ViByte *, ViUInt32 count, const EndSettings &ends, ViUInt32 &sent,
                   const Deadline &) override
    {
        m_heard.writeEnds = ends;
        sent = count;
        return VI_SUCCESS;
    }
    // Succeeds with nothing stored and leaves the caller's buffer as it was; only the settings
    // passed in matter here.
    ViStatus read(ViByte *, ViUInt32, const EndSettings &ends, ViUInt32 &stored, const Deadline &) override
    {
        m_heard.readEnds = ends;
        stored = 0;
        return VI_SUCCESS;
    }
    ViStatus flush(bool, Output, const Deadline &) override { return VI_SUCCESS; }
    ViStatus setBuffer(bool, bool, ViUInt32, const Deadline &) override { return VI_SUCCESS; }
    ViStatus lockAcquired(const Deadline &) override
    {
        ++m_heard.lockAcquired;
        return m_heard.lockAnswer;
    }
    void lockReleased() override
    {
        // Calling an empty std::function throws, and only one test sets this one. It runs before
        // the count goes up, so whatever it does happens while the release is still under way.
        if (m_heard.whileReleasing)
            m_heard.whileReleasing();
        ++m_heard.lockReleased;
    }
    // Answers VI_TRUE whichever attribute is asked for. The value is an untyped pointer, so the
    // caller must give room for at least a ViBoolean.
    ViStatus getAttribute(ViAttr, void *value) override
    {
        ++m_heard.attributeCalls;
        const ViBoolean on = VI_TRUE;
        std::memcpy(value, &on, sizeof on);
        return VI_SUCCESS;
    }
    ViStatus setAttribute(ViAttr, ViAttrState) override
    {
        ++m_heard.attributeCalls;
        return VI_SUCCESS;
    }
    void interrupt() override { }
    bool inherited() const override { return false; }
    void close() override { m_heard.closed = true; }

private:
    // Only a reference, so the Heard must outlive the link. The tests declare it ahead of the
    // session for that reason, as locals are destroyed in reverse order.
    Heard &m_heard;
};

// Two sessions made with the same resource name are expected to contend for one lock, which the
// tests with a second session depend on. Tests that must not meet use names of their own.
std::shared_ptr<InstrumentSession> makeSession(Heard &heard, const std::string &resourceName,
                                               bool endSuppressed = false)
{
    LinkResource resource;
    resource.interfaceType = VI_INTF_TCPIP;
    resource.name = resourceName;
    resource.className = "INSTR";
    resource.endSuppressed = endSuppressed;
    std::shared_ptr<SharedPort> shared;
    SharedPort::attachSocket(resourceName, shared);
    std::shared_ptr<InstrumentSession> session;
    // The link moves into the session, so from here on the test can see it only through heard.
    InstrumentSession::open(std::make_unique<RecordingLink>(heard, resource), std::move(shared), session);
    return session;
}

} // namespace

class tst_SessionLink : public QObject
{
    Q_OBJECT

private slots:
    void endSettingsGoWithEveryCall_data();
    void endSettingsGoWithEveryCall();
    void attributesByTheLinksTable();
    void linkHearsOfTheOutermostExclusiveLock_data();
    void linkHearsOfTheOutermostExclusiveLock();
    void lockTheLinkRefusesIsNotHeld();
    void layerLockHeldUntilTheLinkLetsGo();
};

// The last row starts with END honoured and has the test switch it to suppressed, so a session
// that kept its opening settings would fail it.
void tst_SessionLink::endSettingsGoWithEveryCall_data()
{
    QTest::addColumn<bool>("endSuppressedByDefault");
    QTest::addColumn<bool>("changed");

    QTest::newRow("defaults, END honoured") << false << false;
    QTest::newRow("defaults, END suppressed") << true << false;
    QTest::newRow("all changed") << false << true;
}

void tst_SessionLink::endSettingsGoWithEveryCall()
{
    QFETCH(bool, endSuppressedByDefault);
    QFETCH(bool, changed);
    Heard heard;
    const auto session = makeSession(heard, "TCPIP0::ends::INSTR", endSuppressedByDefault);
    // The other three fields keep the defaults of EndSettings; only END suppression comes from the
    // resource.
    EndSettings expected;
    expected.suppressEnd = endSuppressedByDefault;
    if (changed) {
        QCOMPARE(session->setAttribute(VI_ATTR_TERMCHAR, 'X'), VI_SUCCESS);
        QCOMPARE(session->setAttribute(VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);
        QCOMPARE(session->setAttribute(VI_ATTR_SEND_END_EN, VI_FALSE), VI_SUCCESS);
        QCOMPARE(session->setAttribute(VI_ATTR_SUPPRESS_END_EN, VI_TRUE), VI_SUCCESS);
        // The values follow the four calls above: 'X', enabled, END not sent, END suppressed.
        expected = EndSettings{'X', true, false, true};
    }
    ViBoolean suppressed = VI_FALSE;
    QCOMPARE(session->getAttribute(VI_ATTR_SUPPRESS_END_EN, &suppressed), VI_SUCCESS);
    QCOMPARE(suppressed == VI_TRUE, expected.suppressEnd);
    ViByte bytes[4] = {'a', 'b', 'c', 'd'};
    ViUInt32 done = 0;
    {
        // The hold lasts for both calls and ends with this block, before the session is closed.
        const InstrumentSession::Hold held = session->hold();
        QCOMPARE(session->write(held, bytes, sizeof bytes, done), VI_SUCCESS);
        QCOMPARE(session->read(held, bytes, sizeof bytes, done), VI_SUCCESS);
    }
    for (const EndSettings &heardEnds : {heard.writeEnds, heard.readEnds}) {
        QCOMPARE(heardEnds.termChar, expected.termChar);
        QCOMPARE(heardEnds.termCharEnabled, expected.termCharEnabled);
        QCOMPARE(heardEnds.sendEnd, expected.sendEnd);
        QCOMPARE(heardEnds.suppressEnd, expected.suppressEnd);
    }
    session->close();
    QVERIFY(heard.closed);
}

void tst_SessionLink::attributesByTheLinksTable()
{
    Heard heard;
    const auto session = makeSession(heard, "TCPIP0::attributes::INSTR");
    ViBoolean on = VI_FALSE;
    QCOMPARE(session->getAttribute(VI_ATTR_TCPIP_KEEPALIVE, &on), VI_SUCCESS);
    QCOMPARE(on, ViBoolean(VI_TRUE));
    QCOMPARE(session->setAttribute(VI_ATTR_TCPIP_KEEPALIVE, VI_TRUE), VI_SUCCESS);
    // One get and one set. The refused calls that follow must leave it at 2.
    QCOMPARE(heard.attributeCalls, 2);
    // Another kind's attribute, and one no kind has: not the link's to answer.
    ViUInt32 value = 0;
    QCOMPARE(session->getAttribute(VI_ATTR_ASRL_BAUD, &value), VI_ERROR_NSUP_ATTR);
    QCOMPARE(session->setAttribute(VI_ATTR_ASRL_BAUD, 9600), VI_ERROR_NSUP_ATTR);
    QCOMPARE(session->getAttribute(VI_ATTR_TCPIP_NODELAY, &value), VI_ERROR_NSUP_ATTR);
    QCOMPARE(heard.attributeCalls, 2);
    // The session's common attributes come from the link's resource.
    ViUInt16 type = 0;
    QCOMPARE(session->getAttribute(VI_ATTR_INTF_TYPE, &type), VI_SUCCESS);
    QCOMPARE(type, ViUInt16(VI_INTF_TCPIP));
    char name[256] = {};
    QCOMPARE(session->getAttribute(VI_ATTR_RSRC_NAME, name), VI_SUCCESS);
    QCOMPARE(QByteArray(name), QByteArray("TCPIP0::attributes::INSTR"));
    QCOMPARE(session->setAttribute(VI_ATTR_RSRC_NAME, 0), VI_ERROR_ATTR_READONLY);
    // Held by another session, the attribute that takes the port's turn
    // waits for the lock: not the link's either.
    Heard otherHeard;
    const auto other = makeSession(otherHeard, "TCPIP0::attributes::INSTR");
    QCOMPARE(other->lock(VI_EXCLUSIVE_LOCK, VI_TMO_IMMEDIATE, nullptr, nullptr), VI_SUCCESS);
    // With no time to wait, the next call fails at once instead of waiting for a lock that this
    // same thread holds through the other session.
    QCOMPARE(session->setAttribute(VI_ATTR_TMO_VALUE, VI_TMO_IMMEDIATE), VI_SUCCESS);
    QCOMPARE(session->setAttribute(VI_ATTR_TCPIP_KEEPALIVE, VI_FALSE), VI_ERROR_RSRC_LOCKED);
    QCOMPARE(heard.attributeCalls, 2);
    other->close();
    session->close();
}

void tst_SessionLink::linkHearsOfTheOutermostExclusiveLock_data()
{
    // Each step a lock ('e' exclusive, 's' shared) or an unlock ('u'),
    // then what the link heard after all of them.
    QTest::addColumn<QByteArray>("steps");
    QTest::addColumn<int>("acquired");
    QTest::addColumn<int>("released");

    QTest::newRow("exclusive") << QByteArray("e") << 1 << 0;
    QTest::newRow("exclusive, let go") << QByteArray("eu") << 1 << 1;
    QTest::newRow("nested, inner let go") << QByteArray("eeu") << 1 << 0;
    QTest::newRow("nested, both let go") << QByteArray("eeuu") << 1 << 1;
    QTest::newRow("shared only") << QByteArray("su") << 0 << 0;
    // The unlock ends the exclusive lock and the link hears of it, though the shared lock is still
    // held.
    QTest::newRow("shared, then exclusive let go") << QByteArray("seu") << 1 << 1;
    // The counts are read only after both unlocks, so this row does not say which of them reached
    // the link.
    QTest::newRow("exclusive, then shared let go last") << QByteArray("esuu") << 1 << 1;
    // The counts add up over the run: two separate outermost locks give 2 and 2, where the nested
    // "eeuu" gives 1 and 1.
    QTest::newRow("taken again") << QByteArray("eueu") << 2 << 2;
}

void tst_SessionLink::linkHearsOfTheOutermostExclusiveLock()
{
    QFETCH(QByteArray, steps);
    QFETCH(int, acquired);
    QFETCH(int, released);
    Heard heard;
    const auto session = makeSession(heard, "TCPIP0::locks::INSTR");
    char key[256] = {};
    for (const char step : steps) {
        // VISA errors are negative, while a nested lock or unlock may succeed with a positive
        // code, so these checks accept anything from VI_SUCCESS up.
        if (step == 'u')
            QVERIFY(session->unlock() >= VI_SUCCESS);
        else
            QVERIFY(session->lock(step == 'e' ? VI_EXCLUSIVE_LOCK : VI_SHARED_LOCK, VI_TMO_IMMEDIATE, nullptr,
                                  key)
                    >= VI_SUCCESS);
    }
    QCOMPARE(heard.lockAcquired, acquired);
    QCOMPARE(heard.lockReleased, released);
    session->close();
}

void tst_SessionLink::lockTheLinkRefusesIsNotHeld()
{
    Heard heard;
    heard.lockAnswer = VI_ERROR_RSRC_LOCKED;
    const auto session = makeSession(heard, "TCPIP0::refused::INSTR");
    QCOMPARE(session->lock(VI_EXCLUSIVE_LOCK, VI_TMO_IMMEDIATE, nullptr, nullptr), VI_ERROR_RSRC_LOCKED);
    // Starts at the opposite of what is expected, so a call that stored nothing would fail the
    // comparison.
    ViAccessMode state = VI_EXCLUSIVE_LOCK;
    QCOMPARE(session->getAttribute(VI_ATTR_RSRC_LOCK_STATE, &state), VI_SUCCESS);
    QCOMPARE(state, ViAccessMode(VI_NO_LOCK));
    QCOMPARE(session->unlock(), VI_ERROR_SESN_NLOCKED);
    // A link that refused the lock must not be told to release it.
    QCOMPARE(heard.lockReleased, 0);
    // Asked again next time, and then held.
    heard.lockAnswer = VI_SUCCESS;
    QCOMPARE(session->lock(VI_EXCLUSIVE_LOCK, VI_TMO_IMMEDIATE, nullptr, nullptr), VI_SUCCESS);
    // The refused call and the granted one.
    QCOMPARE(heard.lockAcquired, 2);
    QCOMPARE(session->unlock(), VI_SUCCESS);
    QCOMPARE(heard.lockReleased, 1);
    session->close();
}

void tst_SessionLink::layerLockHeldUntilTheLinkLetsGo()
{
    // While a link lets its lock on the instrument go, no other session may
    // pass the layer's lock: its I/O would find the instrument still locked.
    Heard heard;
    Heard otherHeard;
    const auto session = makeSession(heard, "TCPIP0::order::INSTR");
    const auto other = makeSession(otherHeard, "TCPIP0::order::INSTR");
    QCOMPARE(session->lock(VI_EXCLUSIVE_LOCK, VI_TMO_IMMEDIATE, nullptr, nullptr), VI_SUCCESS);
    // The hook below runs on this thread, inside the unlock, so a write that waited for the lock
    // would hold up the very release it waits for.
    QCOMPARE(other->setAttribute(VI_ATTR_TMO_VALUE, VI_TMO_IMMEDIATE), VI_SUCCESS);
    // Both results start at values the test does not expect, so a hook that never ran would be
    // noticed.
    ViAccessMode seen = VI_NO_LOCK;
    ViStatus otherWrite = VI_SUCCESS;
    // A failed QCOMPARE in here returns from the lambda only, not from the test, so the results
    // are carried out and compared after the unlock.
    heard.whileReleasing = [&] {
        QCOMPARE(other->getAttribute(VI_ATTR_RSRC_LOCK_STATE, &seen), VI_SUCCESS);
        ViByte byte = 'x';
        ViUInt32 sent = 0;
        const InstrumentSession::Hold held = other->hold();
        otherWrite = other->write(held, &byte, 1, sent);
    };
    QCOMPARE(session->unlock(), VI_SUCCESS);
    QCOMPARE(heard.lockReleased, 1);
    QCOMPARE(seen, ViAccessMode(VI_EXCLUSIVE_LOCK));
    QCOMPARE(otherWrite, VI_ERROR_RSRC_LOCKED);
    other->close();
    session->close();
}

// Runs the tests without creating an application object. The moc include after it is needed
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_APPLESS_MAIN(tst_SessionLink)
#include "tst_sessionlink.moc"
