// SPDX-License-Identifier: MIT
#ifndef VISACOMM_TESTS_WITHIN_H
#define VISACOMM_TESTS_WITHIN_H

#include <QElapsedTimer>
#include <QThread>

// Whether condition comes true within ms, looked at every few milliseconds
// rather than after one fixed sleep that a loaded machine could outrun.
template<typename Condition>
bool within(int ms, Condition condition)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > ms)
            return false;
        QThread::msleep(5);
    }
    return true;
}

#endif
